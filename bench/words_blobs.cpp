// Word indexes and blob files on the whole transaction system (log, data sets, page
// cache, set operations, page store) on a fresh folder under /var/tmp (or
// $QX_BENCH_DIR), each phase once on the wall clock (rows without a peer):
//
//   1. 100k documents of about 200 words (a Zipf-like draw from 20000 words) inserted
//      with IsNew into a table whose text column has a word index, committed every
//      100 documents (words indexed per second);
//   2. IsFindText of two and of three words under "and" into a bitmap set (searches/s);
//   3. write_blob and read_blob of 64 MiB in pieces of 64 KiB (MB/s);
//   4. insert_blob of 4 KiB blobs, committed every 100 (insertions/s; each forces its
//      blob to disk before its rename).
//
// QX_WORDS_BENCH_DOCS=n inserts n documents instead. Expectation: a word costs one
// B-tree insertion (a cluster bitmap rewrite for frequent words), tens of microseconds
// of CPU; on the wall clock the page cache's writes, each after a forced log, and the
// file growths dominate (the note gives the CPU rate beside it); insert_blob is bound by
// its fsync. Each write_blob and read_blob opens and closes its file, and a close
// flushes as the host flushing switch says, so pieces of 64 KiB pay a flush each. An
// unoptimised or sanitized build prints no figures (bench/README.md).
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/hooks/settings_access.h"
#include "common/log/error_registry.h"
#include "common/memory/page_store.h"
#include "isam/blobs/blob_store.h"
#include "isam/descriptors/index_description.h"
#include "isam/errors/isam_errors.h"
#include "isam/hooks/isam_install.h"
#include "isam/rows/row_operations.h"
#include "isam/table/table_ops.h"
#include "isam/words/bitmap_set.h"
#include "isam/words/full_text.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_bridges.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace {

using namespace qx;

constexpr int kDocuments = 100000;
constexpr int kWordsPerDocument = 200;
constexpr int kVocabulary = 20000;
constexpr int kCommitEvery = 100;
constexpr int kSearches = 2000;
constexpr uint32_t kTextWidth = 2002;  // varchar: u16 length and 2000 bytes
constexpr uint16_t kRecordLength = 4 + kTextWidth;
constexpr uint32_t kBlobBytes = 64u << 20;
constexpr uint32_t kBlobPiece = 65536;
constexpr int kBlobInserts = 2000;
constexpr uint32_t kCacheBudget = 512u << 20;

std::string root;
TransactionHandle current = kNoTransaction;

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}
void remove_root() {
    if (::chdir("/") == 0) nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}
[[noreturn]] void fail(const char* what, int code) {
    std::fprintf(stderr, "words_blobs: %s failed: %d (primary %d)\n", what, code, primary_error(code));
    remove_root();
    std::exit(3);
}

// Settings: the cache budget; everything else at its default.
int32_t read_number(int16_t id, int32_t value) {
    return id == kItemCacheSize.id ? static_cast<int32_t>(kCacheBudget) : value;
}
int32_t read_text(int16_t id, char* buffer, uint16_t size) {
    if (id == kItemSwapFolder.id) return std::snprintf(buffer, size, "%s/swap", root.c_str());
    if (size > 0) buffer[0] = '\0';
    return -1;
}
int32_t write_number(int16_t, int32_t) { return 0; }
int32_t write_text(int16_t, const char*) { return 0; }

ResultCode checkpoint(int slot, int32_t) {
    return log_chkpnt(slot, -1, nullptr, 0, nullptr) >= 0 ? kOk : tm_global_error;
}
bool log_activated = false;
ResultCode activated(int32_t, int32_t, const FileDescriptorBlock*, DateTime* when) {
    *when = DateTime{};
    log_activated = true;
    return kOk;
}
ResultCode checkpointed(int32_t, int32_t, int32_t) { return kOk; }
int knows(int32_t, int32_t) { return log_activated ? 1 : 0; }
ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
    log_file_name(1, rid, log, fdb);
    use_future_locations(rid, log, kCurrentStorage, kFileLog);
    *position = -1;
    return kOk;
}
void no_signal(void*, ResultCode) {}

bool mount(const char* folder, int32_t id) {
    const std::string path = root + "/" + folder;
    ::mkdir(path.c_str(), 0700);
    ResultCode code = 0;
    DeviceDescriptor* d = alloc_dev_desc_blk(folder, kDeviceFileSystem, 4, 0, 0, 0, "", path.c_str(), &code);
    return code == 0 && mount_device(id, d) == 0;
}

bool start() {
    register_settings_access({read_number, read_text, write_number, write_text});
    ::mkdir((root + "/swap").c_str(), 0700);
    if (dev_init() != 0 || err_init() != 0 || !mount("logs", 1) || !mount("data", 3) || loc_init() != 0) return false;
    for (int type : {kFileData, kFileIndex, kFileBlob}) {
        if (add_location(7, 0, kCurrentStorage, type, 3, 0, kAllocAutomatic) != 0) return false;
    }
    if (add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic) != 0) return false;
    install_log_manager();
    install_data_sets();
    install_page_cache();
    install_recoverable_sets();
    install_lock_manager();
    install_isam();
    log_bridges.sync_checkpoint = checkpoint;
    log_bridges.res_db_activate_log = activated;
    log_bridges.res_db_checkpoint = checkpointed;
    log_bridges.is_online_log = knows;
    ServerAdminServices admin{};
    admin.locate_online_log = locate;
    register_server_admin(admin);
    NameRegistryServices names{};
    names.get_name = [](int kind, int32_t id, int32_t, char* name, size_t size) -> ResultCode {
        std::snprintf(name, size, "%s", kind == kNameDatabaseFolder && id == 7 ? "bench" : "");
        return name[0] != '\0' ? kOk : kUnknownDatabaseObject;
    };
    register_name_registry(names);
    ServerGlobalServices global{};
    global.current_process = []() { return reinterpret_cast<ServerProcess*>(&current); };
    register_server_global(global);
    ServerProcessServices processes{};
    processes.get_field = [](const ServerProcess*, ServerProcessField field) -> int64_t {
        return field == kSpTransaction ? int64_t{current} : 0;
    };
    register_server_processes(processes);
    int cold = 0;
    return tm_init(no_signal) == 0 && rm_startup(1, &cold, nullptr) == 0 && rm_activate(2, 1) == 0 &&
           ds_init_blobs() == 0;
}

void begin() {
    const ResultCode code = tm_begin(&current, nullptr, -1, -1);
    if (code != 0) fail("tm_begin", code);
}
void commit() {
    const ResultCode code = tm_commit(current);
    if (code != 0) fail("tm_commit", code);
    current = kNoTransaction;
    tm_service(0);
}

std::string rate(double per_second, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.0f %s", per_second, unit);
    return text;
}

// The words of the vocabulary: letters from the number, 3 to 9 of them.
std::string vocabulary_word(int n) {
    std::string w;
    uint32_t v = static_cast<uint32_t>(n) * 2654435761u;
    const int length = 3 + n % 7;
    for (int i = 0; i < length; ++i, v = v * 1103515245u + 12345u) w += static_cast<char>('a' + (v >> 16) % 26);
    return w + std::to_string(n % 10);
}

// A Zipf-like draw: rank r with weight 1 / (r + 1).
class Zipf {
  public:
    explicit Zipf(int n) : cumulative_(static_cast<size_t>(n)) {
        double sum = 0;
        for (int r = 0; r < n; ++r) cumulative_[static_cast<size_t>(r)] = sum += 1.0 / (r + 1);
    }
    int draw(std::mt19937& random) const {
        const double x = std::uniform_real_distribution<double>(0, cumulative_.back())(random);
        return static_cast<int>(std::lower_bound(cumulative_.begin(), cumulative_.end(), x) - cumulative_.begin());
    }

  private:
    std::vector<double> cumulative_;
};

void words_phases(bench::Report& report, int documents) {
    using bench::Report;
    FileDescriptorBlock data{};
    FileDescriptorBlock index{};
    set_fdb(&data, "docs.dat", 7, 0, kCurrentStorage, kFileData);
    set_fdb(&index, "docs.idx", 7, 0, kCurrentStorage, kFileIndex);
    IndexDescription d[2] = {{0, 4, make_type_word(kTypeInt, 0, 4), -1, nullptr, 0},
                             {4, static_cast<uint16_t>(kTextWidth), make_type_word(kTypeVarchar, 0, kTextWidth), -1,
                              nullptr, 2}};
    begin();
    if (IsCreat(&data, &index, 0, 0, kRecordLength, kRecordLength, 2, d, 0, 0, 4087) != 1) {
        fail("IsCreat", isam_error_state.iserr);
    }
    commit();
    IsamTable* table = nullptr;
    if (IsOpen(&table, &data, &index, 2, 7) != 1) fail("IsOpen", isam_error_state.iserr);

    std::vector<std::string> words;
    for (int i = 0; i < kVocabulary; ++i) words.push_back(vocabulary_word(i));
    const Zipf zipf(kVocabulary);
    std::mt19937 random(11);
    std::vector<uint8_t> record(kRecordLength, 0);
    int64_t total_words = 0;
    int64_t elapsed = 0;
    int64_t cpu = 0;
    for (int doc = 0; doc < documents; ++doc) {
        std::string text;
        for (int w = 0; w < kWordsPerDocument && text.size() + 12 < kTextWidth - 2; ++w) {
            text += words[static_cast<size_t>(zipf.draw(random))] + ' ';
        }
        total_words += kWordsPerDocument;
        std::memcpy(record.data(), &doc, 4);
        const uint16_t length = static_cast<uint16_t>(text.size());
        std::memcpy(record.data() + 4, &length, 2);
        std::memcpy(record.data() + 6, text.data(), text.size());
        const int64_t start = bench::wall_ns();
        const int64_t start_cpu = bench::now_ns();
        if (doc % kCommitEvery == 0) begin();
        if (IsNew(table, record.data()) != 1) fail("IsNew", isam_error_state.iserr);
        if (doc % kCommitEvery == kCommitEvery - 1 || doc == documents - 1) commit();
        elapsed += bench::wall_ns() - start;
        cpu += bench::now_ns() - start_cpu;
    }
    double ns = static_cast<double>(elapsed) / static_cast<double>(total_words);
    report.add({"IsNew word entries", std::to_string(documents) + " documents of ~200 words", ns, "", 0, 0});
    Report::note("words indexed: " + rate(1e9 / ns, "words/s") + " (" +
                 rate(1e9 * static_cast<double>(total_words) / static_cast<double>(cpu), "words/s") +
                 " of CPU time; the rest waits for the disk)");

    for (int n : {2, 3}) {
        std::vector<std::string> searches;
        for (int i = 0; i < kSearches; ++i) {
            std::string text;
            // Words of middle frequency: each is held by a good share of the documents.
            for (int k = 0; k < n; ++k) text += words[static_cast<size_t>(10 + random() % 200)] + ' ';
            // A varchar literal, as the index: its u16 length first.
            const uint16_t length = static_cast<uint16_t>(text.size());
            searches.push_back(std::string(reinterpret_cast<const char*>(&length), 2) + text);
        }
        begin();
        int64_t matched = 0;  // searches with a candidate left
        const int64_t start = bench::wall_ns();
        for (const std::string& text : searches) {
            WordResultSet set;
            if (new_bitmap_set(&set, table, 1) != 0) fail("new_bitmap_set", 0);
            set.text = reinterpret_cast<const uint8_t*>(text.data());
            set.text_type = make_type_word(kTypeVarchar, 0, static_cast<uint32_t>(text.size()));
            const ResultCode code = IsFindText(&set, table, 1, nullptr);
            if (code != kEndOfData) fail("IsFindText", code);
            bool any = false;
            for (int32_t c = 0; c < set.cluster_count; ++c) any = any || set.slots[c].bitmap != 0 || set.slots[c].single >= 0;
            matched += any ? 1 : 0;
            free_bitmap_set(&set);
        }
        ns = static_cast<double>(bench::wall_ns() - start) / kSearches;
        commit();
        report.add({"IsFindText", std::to_string(n) + " words under and", ns, "", 0, 0});
        Report::note(std::to_string(n) + "-word searches: " + rate(1e9 / ns, "searches/s") + " (" +
                     std::to_string(matched * 100 / kSearches) + "% found a document)");
    }
    IsClose(table);
}

void blob_phases(bench::Report& report) {
    using bench::Report;
    std::vector<uint8_t> piece(kBlobPiece);
    for (uint32_t i = 0; i < kBlobPiece; ++i) piece[i] = static_cast<uint8_t>(i * 7);
    BlobReference blob{};
    ResultCode code = new_blob(&blob, 7, kBlobBytes, nullptr, 0);
    if (code != 0) fail("new_blob", code);
    int64_t start = bench::wall_ns();
    for (uint32_t at = 0; at < kBlobBytes; at += kBlobPiece) {
        if ((code = write_blob(&blob, 7, at, kBlobPiece, piece.data())) != 0) fail("write_blob", code);
    }
    double seconds = static_cast<double>(bench::wall_ns() - start) / 1e9;
    report.add({"write_blob", "64 MiB in 64 KiB pieces", seconds * 1e9 / (kBlobBytes / kBlobPiece), "", 0, 0});
    Report::note("write_blob: " + rate(kBlobBytes / 1e6 / seconds, "MB/s"));
    start = bench::wall_ns();
    for (uint32_t at = 0; at < kBlobBytes; at += kBlobPiece) {
        if ((code = read_blob(&blob, 7, nullptr, at, kBlobPiece, piece.data())) != 0) fail("read_blob", code);
    }
    seconds = static_cast<double>(bench::wall_ns() - start) / 1e9;
    report.add({"read_blob", "64 MiB in 64 KiB pieces", seconds * 1e9 / (kBlobBytes / kBlobPiece), "", 0, 0});
    Report::note("read_blob: " + rate(kBlobBytes / 1e6 / seconds, "MB/s"));

    std::vector<BlobReference> small(kBlobInserts);
    for (BlobReference& r : small) {
        if ((code = new_blob(&r, 7, 4096, piece.data(), 4096)) != 0) fail("new_blob", code);
    }
    start = bench::wall_ns();
    for (int i = 0; i < kBlobInserts; ++i) {
        if (i % kCommitEvery == 0) begin();
        if ((code = insert_blob(current, &small[static_cast<size_t>(i)], 7)) != 0) fail("insert_blob", code);
        if (i % kCommitEvery == kCommitEvery - 1) commit();
    }
    const double ns = static_cast<double>(bench::wall_ns() - start) / kBlobInserts;
    report.add({"insert_blob", "4 KiB blobs, commit every 100", ns, "", 0, 0});
    Report::note("insert_blob: " + rate(1e9 / ns, "insertions/s"));
}

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "words_blobs: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "  build bench with -DCMAKE_BUILD_TYPE=Release (make bench, or bench/README.md)\n");
    return 2;
#endif
    const char* base = std::getenv("QX_BENCH_DIR");
    root = std::string(base != nullptr ? base : "/var/tmp") + "/qxwordsbench.XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) {
        std::fprintf(stderr, "words_blobs: cannot make a folder under %s\n", root.c_str());
        return 1;
    }
    const std::string home = root + "/home";
    ::mkdir(home.c_str(), 0700);
    ::setenv("QUARLINDEHOME", home.c_str(), 1);
    if (::chdir(root.c_str()) != 0 || !start()) fail("starting the transaction system", tm_global_error);
    const char* asked = std::getenv("QX_WORDS_BENCH_DOCS");
    const int documents = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : kDocuments;
    bench::Report::note("words_blobs: files in " + root + ", cache budget " + std::to_string(kCacheBudget >> 20) +
                        " MiB");
    bench::Report report;
    words_phases(report, documents);
    blob_phases(report);
    ds_exit_blobs();
    tm_exit();
    remove_root();
    return report.finish();
}
