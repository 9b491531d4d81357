// The undo and redo routines on records of a real log: idempotence, stamps, missing
// files and their marks, growth, and corrupt records.
#include <gtest/gtest.h>

#include <map>

#include "tests/trans/system_fixture.h"
#include "trans/undo/sub_transactions.h"

namespace qx {
namespace {

using namespace logfmt;

// Produces real log records through the rm_ calls, copies them out of the log and feeds them
// directly to the undo and redo routines. A test compares the set folder before and after, so it
// judges the files and not just the return codes.
class UndoRedo : public test::RecoverableTest {
  protected:
    // The first record of the type from the position on.
    LogRecordCopy record_of(uint16_t type, int32_t from) {
        for (auto& r : log_records(from)) {
            if (r.type() == type) return r;
        }
        // The failure is recorded here, and the empty record only lets the function return.
        ADD_FAILURE() << "no record of type " << type;
        return {};
    }
    // Every file of the set folder with its bytes, the cached pages written first.
    std::map<std::string, std::string> files() {
        // An update may exist only in the page cache. Without this flush the comparison of the
        // files would miss it.
        EXPECT_EQ(flush_db_set_files(7, 0, 1), 1);
        std::map<std::string, std::string> out;
        for (const std::string& name : set_folder()) out[name] = set_file(name);
        return out;
    }
    // Finds the set through the reference stored in the record itself, resolved against the active
    // log.
    DataSet* set_of(const LogRecordCopy& r) {
        return get_set_by_lsn(active_log, static_cast<uint32_t>(record_set_record(r.bytes.data())));
    }
    int32_t n(const LogRecordCopy& r) { return static_cast<int32_t>(r.bytes.size()); }
};

// Recovery may meet work that was already done, so running a routine twice must give the same
// files as running it once.
TEST_F(UndoRedo, every_routine_run_twice_leaves_what_it_left_once) {
    const uint32_t a = committed_set("a.dat");
    committed_set("d.dat");
    committed_set("r.dat");
    const uint32_t c = open_set("c.dat");
    const uint32_t d = open_set("d.dat");
    const int32_t mark = log_end_position();
    const TransactionHandle h = begin();
    ASSERT_EQ(rm_write(h, a, block_at(0), block(0x70).data(), 512), 0);
    uint16_t level = 0;
    // The update record is copied before the commit. Starting a sub-transaction after the write
    // brings the block's image into the log by then.
    ASSERT_EQ(tm_begin_sub(h, &level), 0);
    ASSERT_EQ(rm_grow(h, a, 65536, 1), 0);
    ASSERT_EQ(rm_create(h, c), 0);
    ASSERT_EQ(rm_delete(h, d), 0);
    const FileDescriptorBlock r = descriptor("r.dat");
    ASSERT_EQ(rm_rename(h, &r, "r2.dat"), 0);
    const LogRecordCopy update = record_of(kUpdateImage, mark);
    const LogRecordCopy grow = record_of(kGrow, mark);
    const LogRecordCopy create = record_of(kCreateSet, mark);
    const LogRecordCopy remove = record_of(kDeleteSet, mark);
    const LogRecordCopy rename = record_of(kRenameSet, mark);
    ASSERT_EQ(tm_commit(h), 0);
    // The commit left the file at 65536 bytes. Cutting it to 8192 gives the redo of the grow
    // something to do.
    truncate_file("a.dat", 8192);

    struct Step {
        const char* name;
        std::function<int()> run;
    };
    // After the commit the files are in the redone state, so each undo comes before its redo; the
    // other way round the redo would change nothing. The grow has no undo here and relies on the
    // file having been cut.
    const Step steps[] = {
        {"undo_rename", [&] { return undo_rename(rename.bytes.data(), n(rename), 0); }},
        {"redo_rename", [&] { return redo_rename(rename.bytes.data(), n(rename), 0); }},
        {"undo_delete", [&] { return undo_delete(remove.bytes.data(), n(remove), 0); }},
        {"redo_delete", [&] { return redo_delete(remove.bytes.data(), n(remove), 0); }},
        {"undo_create", [&] { return undo_create(create.bytes.data(), n(create), 0); }},
        {"redo_create", [&] { return redo_create(create.bytes.data(), n(create), 0); }},
        {"undo_update", [&] { return undo_update(set_of(update), 1, kNoLog, update.at, update.bytes.data(), n(update), 0); }},
        {"redo_update", [&] { return redo_update(set_of(update), 1, kNoLog, update.at, update.bytes.data(), n(update), 0); }},
        {"redo_grow", [&] { return redo_grow(set_of(grow), grow.bytes.data(), n(grow), 0); }},
    };
    std::map<std::string, std::string> before = files();
    for (const Step& step : steps) {
        ASSERT_EQ(step.run(), 1) << step.name << " " << tm_global_error;
        const auto once = files();
        // Guards the comparison below: a routine that did nothing at all would also leave the same
        // files twice.
        EXPECT_NE(once, before) << step.name << " changed something";
        ASSERT_EQ(step.run(), 1) << step.name << " again";
        EXPECT_EQ(files(), once) << step.name << " run twice";
        // The next step starts from the state this one left.
        before = once;
    }
}

// Covers the two cases in which a routine must report success and leave the files alone: the work
// is done already, or the file is not the one the record speaks of.
TEST_F(UndoRedo, a_rename_done_already_is_not_redone_and_another_incarnation_is_not_touched) {
    const uint32_t a = committed_set("a.dat");
    committed_set("r.dat");
    const int32_t mark = log_end_position();
    const TransactionHandle h = begin();
    ASSERT_EQ(rm_write(h, a, block_at(0), block(0x70).data(), 512), 0);
    uint16_t level = 0;
    ASSERT_EQ(tm_begin_sub(h, &level), 0);
    const FileDescriptorBlock r = descriptor("r.dat");
    ASSERT_EQ(rm_rename(h, &r, "r2.dat"), 0);
    const LogRecordCopy update = record_of(kUpdateImage, mark);
    const LogRecordCopy rename = record_of(kRenameSet, mark);
    ASSERT_EQ(tm_commit(h), 0);

    const auto done = files();
    // Remembers where the journal ends, so that the rename made by the transaction itself is not
    // found below.
    size_t journal = test::CrashSim::journal().size();
    ASSERT_EQ(redo_rename(rename.bytes.data(), n(rename), 0), 1);
    EXPECT_EQ(files(), done);
    // Equal files alone would not exclude a rename there and back; the journal shows that none was
    // issued in the folder.
    EXPECT_EQ(find_line(journal_since(journal), "rename", "/dev1/sales/"), -1);

    // a.dat made again with another stamp: the old update is about another file.
    DataSet* set = find_set_by_id(a);
    // The set has to give up its open file first, or it would go on working with the unlinked one.
    ASSERT_EQ(close_set_file(set, 1), 1);
    ASSERT_EQ(::unlink(install_.path(set_path("a.dat")).c_str()), 0);
    // Same name, but the stamp 0x5151 differs from the one the record was written under, and the
    // stamp decides whether an update applies.
    ASSERT_EQ(create_set_file(set, 0x5151), 1);
    const auto fresh = files();
    ASSERT_EQ(undo_update(set_of(update), 1, kNoLog, update.at, update.bytes.data(), n(update), 0), 1);
    ASSERT_EQ(redo_update(set_of(update), 1, kNoLog, update.at, update.bytes.data(), n(update), 0), 1);
    EXPECT_EQ(files(), fresh);
}

// A missing file is acceptable during undo only if the undo of its creation follows. The update
// undo therefore succeeds but marks the set, undo_create removes the mark, and undo_create_check
// fails as long as one is left.
TEST_F(UndoRedo, an_update_of_a_missing_file_is_marked_and_the_create_undo_must_confirm_it) {
    const uint32_t c = open_set("c.dat");
    const int32_t mark = log_end_position();
    const TransactionHandle h = begin();
    ASSERT_EQ(rm_create(h, c), 0);
    ASSERT_EQ(rm_write(h, c, block_at(0), block(0x33).data(), 512), 0);
    uint16_t level = 0;
    ASSERT_EQ(tm_begin_sub(h, &level), 0);
    const LogRecordCopy update = record_of(kUpdateImage, mark);
    const LogRecordCopy create = record_of(kCreateSet, mark);
    ASSERT_EQ(tm_commit(h), 0);
    DataSet* set = find_set_by_id(c);
    ASSERT_EQ(close_set_file(set, 1), 1);
    ASSERT_EQ(::unlink(install_.path(set_path("c.dat")).c_str()), 0);

    ASSERT_EQ(undo_update(set, 1, kNoLog, update.at, update.bytes.data(), n(update), 0), 1);
    EXPECT_EQ(set->undo_create_expected, 1);
    EXPECT_EQ(undo_create_check(), 0) << "nothing accounted for the missing file";
    tm_global_error = 0;
    // Undo runs backwards through the log, so the update comes before the create, and the create's
    // undo finds the mark waiting.
    ASSERT_EQ(undo_update(set, 1, kNoLog, update.at, update.bytes.data(), n(update), 0), 1);
    ASSERT_EQ(undo_create(create.bytes.data(), n(create), 0), 1);
    EXPECT_EQ(set->undo_create_expected, 0);
    EXPECT_EQ(undo_create_check(), 1);
    EXPECT_FALSE(set_file_exists("c.dat"));
}

// The recorded size is a lower bound. A file of 8192 bytes grows to 65536, while one of 131072
// keeps its length, because cutting it would destroy what later grows added.
TEST_F(UndoRedo, a_redone_grow_grows_to_the_recorded_size_and_never_shrinks) {
    const uint32_t a = committed_set("a.dat");
    const int32_t mark = log_end_position();
    const TransactionHandle h = begin();
    ASSERT_EQ(rm_grow(h, a, 65536, 1), 0);
    const LogRecordCopy grow = record_of(kGrow, mark);
    ASSERT_EQ(tm_commit(h), 0);
    DataSet* set = find_set_by_id(a);
    const struct {
        int64_t size;
        size_t expected;
    } cases[] = {{8192, 65536}, {131072, 131072}};
    for (const auto& c : cases) {
        ASSERT_EQ(close_set_file(set, 1), 1);
        truncate_file("a.dat", c.size);
        ASSERT_EQ(redo_grow(set, grow.bytes.data(), n(grow), 0), 1);
        // Closed again so that the size is read from a file the set no longer holds open.
        ASSERT_EQ(close_set_file(set, 1), 1);
        EXPECT_EQ(set_file("a.dat").size(), c.expected) << c.size;
    }
}

// Log bytes are checked before they are used as a name or a length. Each damaged copy must be
// refused with kLogFileCorrupted before a file is touched.
TEST_F(UndoRedo, fields_outside_the_record_or_names_leaving_the_folder_are_corrupt) {
    committed_set("r.dat");
    const int32_t mark = log_end_position();
    const TransactionHandle h = begin();
    const FileDescriptorBlock r = descriptor("r.dat");
    ASSERT_EQ(rm_rename(h, &r, "r2.dat"), 0);
    const LogRecordCopy rename = record_of(kRenameSet, mark);
    ASSERT_EQ(tm_commit(h), 0);
    const auto before = files();
    struct Poke {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> poke;
    };
    // The first name takes 8 characters and its terminator, hence 9 bytes. The second fills the
    // whole field, so that no terminator is left inside it. The third ends the record within the
    // packed descriptor.
    const Poke pokes[] = {
        {"name leaving the folder", [](std::vector<uint8_t>& b) { std::memcpy(b.data() + kFdbName, "../x.dat", 9); }},
        {"name without its end", [](std::vector<uint8_t>& b) { std::memset(b.data() + kFdbName, 'x', logfmt::kFdbNameSize); }},
        {"descriptor cut short", [](std::vector<uint8_t>& b) { b.resize(kFdbPacked + 6); }},
    };
    for (const Poke& p : pokes) {
        // Each damage is applied to a fresh copy, so one cannot hide the effect of the next.
        std::vector<uint8_t> bytes = rename.bytes;
        p.poke(bytes);
        tm_global_error = 0;
        EXPECT_EQ(undo_rename(bytes.data(), static_cast<int32_t>(bytes.size()), 0), 0) << p.what;
        EXPECT_EQ(tm_global_error, kLogFileCorrupted) << p.what;
    }
    tm_global_error = 0;
    EXPECT_EQ(files(), before);
}

}  // namespace
}  // namespace qx
