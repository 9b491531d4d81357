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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/installation.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/memory/page_store.h"
#include "isam/blobs/blob_store.h"
#include "isam/descriptors/index_description.h"
#include "isam/errors/isam_errors.h"
#include "isam/rows/row_operations.h"
#include "isam/table/table_ops.h"
#include "isam/words/bitmap_set.h"
#include "isam/words/full_text.h"
#include "trans/cache/page_cache.h"
#include "trans/manager/transaction_manager.h"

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

using bench::begin;
using bench::commit;
using bench::fail;
using bench::rate;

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
        if ((code = insert_blob(bench::current_transaction(), &small[static_cast<size_t>(i)], 7)) != 0) fail("insert_blob", code);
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
    bench::start_installation({"words_blobs", kCacheBudget, true, true});
    const char* asked = std::getenv("QX_WORDS_BENCH_DOCS");
    const int documents = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : kDocuments;
    bench::Report::note("words_blobs: files in " + bench::installation_root() + ", cache budget " + std::to_string(kCacheBudget >> 20) +
                        " MiB");
    bench::Report report;
    words_phases(report, documents);
    blob_phases(report);
    bench::end_installation();
    return report.finish();
}
