// Word indexes on real tables: the table fixture with the word tests' unicode folder,
// the test data's character-set map as the server's, the ISAM layer installed (lists,
// clusters, stop words), the page store and the blob store started.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "isam/blobs/blob_store.h"
#include "isam/blobs/deletion_queue.h"
#include "isam/btree/btree.h"
#include "isam/hooks/isam_install.h"
#include "isam/rows/row_operations.h"
#include "isam/words/bitmap_set.h"
#include "isam/words/full_text.h"
#include "isam/words/word_entries.h"
#include "tests/isam/table_fixture.h"
#include "tests/isam/words_fixture.h"
#include "values/conversion_control.h"
#include "values/unicode/charset_map.h"

namespace qx::test {

// (word bytes, record) pairs.
using Entries = std::multiset<std::pair<std::string, int32_t>>;

// Every entry of the index: the word of each item and each record behind it.
inline Entries word_entries_of(IsamTable* table, int index) {
    Entries out;
    int32_t record = -1;
    for (ResultCode code = BTfirst(table, index, &record); code == 0; code = BTnext(table, index, &record, 0)) {
        const KeyRef word = keydata(table, index, BTgetTopItem(table));
        out.insert({std::string(reinterpret_cast<const char*>(word.data), word.length), record});
    }
    return out;
}

class WordIndexTest : public TableTest {
  protected:
    void SetUp() override {
        ::mkdir(install_.path("swap").c_str(), 0700);
        settings_.set_text(kItemSwapFolder.id, install_.path("swap"));
        TableTest::SetUp();
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(install_.home()) / "setup" / "unicode";
        fs::create_directories(folder);
        fs::copy(fs::path(QX_TEST_DATA_DIR) / "unicode", folder,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        write_word_unicode_files(install_);
        CharsetMap* map = nullptr;
        ASSERT_EQ(Uni_Open_Charset("ROMAN.TXT", &map), 0);
        cc.charset = map;
        install_isam();
        ASSERT_EQ(ds_init_blobs(), 0);
    }
    void TearDown() override {
        if (fake_process().transaction != kNoTransaction) rollback_current();
        for (IsamTable* t : tables_) IsClose(t);
        tables_.clear();
        free_blob_queue();
        if (sequence_open_) Uni_CloseSequence(&sequence_);
        cc.collation = nullptr;
        free_cc_charset(&cc);
        while (Uni_MapTablesList != nullptr) {
            CharsetMap* m = Uni_MapTablesList;
            Uni_MapTablesList = m->next;
            charset_map_free(m);
        }
        uninstall_isam();
        VM_Terminate();
        TableTest::TearDown();
    }

    // Makes the collation of the word data files current, loading "stopwords.txt".
    void use_collation_with_stop_words(const std::string& stop_words) {
        install_.write_file("home/setup/unicode/stopwords.txt", stop_words);
        ASSERT_EQ(Uni_InitSequence(&sequence_, "", 0), 0);
        ASSERT_EQ(Uni_OpenSequence(&sequence_), 0);
        sequence_open_ = true;
        cc.collation = &sequence_;
    }

    static Entries entries(IsamTable* table, int index) { return word_entries_of(table, index); }
    static Entries entries_of(int32_t record, const std::vector<std::string>& words) {
        Entries out;
        for (const std::string& w : words) out.insert({w, record});
        return out;
    }

    // Inserts the record in the current transaction; its record number.
    static int32_t insert_row(IsamTable* table, const Bytes& record) {
        EXPECT_EQ(IsNew(table, record.data()), 1) << "IsNew error " << isam_error_state.iserr;
        return table->locked_record;
    }

    // The records the set holds, slot by slot.
    static std::set<int32_t> records_in(const WordResultSet& set) {
        std::set<int32_t> out;
        for (int32_t c = 0; c < set.cluster_count; ++c) {
            const WordResultSlot& slot = set.slots[c];
            if (slot.single >= 0) out.insert(slot.single);
            if (slot.bitmap == 0) continue;
            const auto* page = static_cast<const uint8_t*>(VM_Deref(slot.bitmap));
            if (page == nullptr) {
                ADD_FAILURE() << "a bitmap page is gone";
                continue;
            }
            for (int32_t bit = 0; bit < kSetClusterRecords; ++bit) {
                if ((load_le32(page + 4 * (bit / 32)) >> (bit % 32) & 1u) != 0) out.insert(c * kSetClusterRecords + bit);
            }
            VM_SetPageSwappable(slot.bitmap, 0);
        }
        return out;
    }

    CollationSequence sequence_{};
    bool sequence_open_ = false;
};

}  // namespace qx::test
