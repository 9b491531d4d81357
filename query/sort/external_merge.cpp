/*
 * Merges sorted page runs into one run with few pages pinned at a time. vm_merge_open takes the
 * pages over from the sort and plans a post-order program; vm_merge plays it on a stack, pushing
 * runs and replacing the top two by their merge. Each pair is first offered to join_apart and
 * otherwise advanced by one PairStep per slice check. Progress lives in the ExternalMerge, so a
 * call that yields or fails is resumed by calling again. Pages change owner by handle: the old
 * entry is zeroed or dropped, so that each page is freed once.
 */
#include "query/sort/external_merge.h"

#include <cstring>
#include <new>

#include "query/sort/row_sort.h"

namespace qx {

namespace {

// The merge tree of runs [low, high) in post-order.
void plan(std::vector<int32_t>* program, int32_t low, int32_t high) {
    // Five runs give 0 1 M 2 3 4 M M M, with M for kMergeStep. An empty range would recurse
    // without end, so the caller must have at least one run.
    if (high - low == 1) {
        program->push_back(low);
        return;
    }
    const int32_t middle = low + (high - low) / 2;
    plan(program, low, middle);
    plan(program, middle, high);
    program->push_back(kMergeStep);
}

// Entries before `from` are dropped without being freed, which suits pages already moved or
// delivered; a zero handle marks an entry whose page has another owner.
void free_run(std::vector<SortPage>& run, size_t from = 0) {
    for (size_t i = from; i < run.size(); ++i)
        if (run[i].handle != 0) VM_Free(run[i].handle);
    run.clear();
}

// Pins the pages of a step and releases them on every path.
class Pins {
  public:
    uint8_t* pin(VirtualMemoryHandle handle, bool modified, ResultCode* code) {
        uint8_t* bytes = pin_page(handle, code);
        // Only a successful pin is recorded, so the destructor never releases a page it does not
        // hold. The array is not bounds-checked: a step pins at most three pages, two inputs and
        // the output.
        if (bytes != nullptr) held_[count_++] = {handle, modified};
        return bytes;
    }
    ~Pins() {
        for (int i = 0; i < count_; ++i) release_page(held_[i].handle, held_[i].modified);
    }

  private:
    struct Held {
        VirtualMemoryHandle handle;
        bool modified;
    };
    Held held_[4]{};
    int count_ = 0;
};

// Works on the merge's pair by reference, so it must be gone before vm_merge replaces the pair;
// vm_merge builds a new one for each step.
class PairStep {
  public:
    explicit PairStep(ExternalMerge* merge)
        : m_(merge), p_(merge->pair), length_(merge->row_length) {}
    // Pages whose rows have moved are freed once no pin of the step holds them.
    ~PairStep() {
        // The Pins object is local to run or drain and has released its pages before this
        // destructor frees them.
        for (int i = 0; i < used_up_count_; ++i) VM_Free(used_up_[i]);
    }
    // A copy would free the used-up handles a second time.
    PairStep(const PairStep&) = delete;
    PairStep& operator=(const PairStep&) = delete;

    // One page step; `done` when both runs are used up.
    ResultCode run(bool* done) {
        *done = false;
        const bool first_left = p_.first_at < p_.first.size();
        const bool second_left = p_.second_at < p_.second.size();
        if (!first_left && !second_left) {
            // The one place where a partly filled output page joins `out`; the other calls flush a
            // full page.
            flush();
            *done = true;
            return 0;
        }
        if (!first_left || !second_left) {
            return drain(first_left ? p_.first : p_.second, first_left ? p_.first_at : p_.second_at,
                         first_left ? p_.first_offset : p_.second_offset);
        }
        ResultCode code = 0;
        Pins pins;
        const SortPage& a = p_.first[p_.first_at];
        const SortPage& b = p_.second[p_.second_at];
        uint8_t* pa = pins.pin(a.handle, false, &code);
        if (pa == nullptr) return code;
        uint8_t* pb = pins.pin(b.handle, false, &code);
        if (pb == nullptr) return code;
        const RowCompare compare = qsort_globals.compare;
        // A whole page may move only while no output page is being filled, or it would overtake
        // the smaller rows waiting there.
        if (p_.fill.used == 0) {
            // If this page ends at 40 and the other run stands at 45, the page moves whole. The
            // test is strict because equal rows must reach merge_rows, which joins duplicates and
            // keeps the first run's row ahead. An offset above 0 rules the move out, since part of
            // the page is already in the output.
            if (p_.first_offset == 0 && compare(pa + a.used - length_, pb + p_.second_offset) < 0) {
                move_page(p_.first, p_.first_at);
                return 0;
            }
            if (p_.second_offset == 0 && compare(pb + b.used - length_, pa + p_.first_offset) < 0) {
                move_page(p_.second, p_.second_at);
                return 0;
            }
        }
        uint8_t* out = fill_page(&pins, &code);
        if (out == nullptr) return code;
        IntKeyCompare int_key{};
        // A single plain integer key gets its own instance of merge_rows, with the comparison
        // called directly and not through a pointer.
        if (int_key_compare(&int_key))
            merge_rows(int_key, a, pa, b, pb, out);
        else
            merge_rows(compare, a, pa, b, pb, out);
        if (p_.fill.used >= m_->page_size) flush();
        if (p_.first_offset >= a.used) next_page(p_.first, p_.first_at, p_.first_offset);
        if (p_.second_offset >= b.used) next_page(p_.second, p_.second_at, p_.second_offset);
        return 0;
    }

  private:
    // Rows of the two pinned pages into the output page until one ends or it fills.
    template <typename Compare>
    void merge_rows(Compare compare, const SortPage& a, const uint8_t* pa, const SortPage& b,
                    const uint8_t* pb, uint8_t* out) {
        // The room test looks only at the bytes used, so page_size must be a whole multiple of
        // row_length: with 100-byte rows and 8000 bytes, the 80th row lands exactly on the limit.
        while (p_.first_offset < a.used && p_.second_offset < b.used &&
               p_.fill.used < m_->page_size) {
            const uint8_t* ra = pa + p_.first_offset;
            const uint8_t* rb = pb + p_.second_offset;
            const int32_t c = compare(ra, rb);
            uint8_t* to = out + p_.fill.used;
            // Ties take the first run's row. With duplicates removed, runs 3 5 and 5 8 write 3,
            // then a single 5 carrying both counts while both offsets advance, and 8 is left to
            // drain. Only rows of different runs are compared, so each run must already be free of
            // duplicates.
            if (c <= 0) {
                std::memcpy(to, ra, length_);
                p_.first_offset += length_;
                if (c == 0 && m_->remove_duplicates) {
                    add_duplicate_count(to, rb);
                    p_.second_offset += length_;
                }
            } else {
                std::memcpy(to, rb, length_);
                p_.second_offset += length_;
            }
            p_.fill.used += length_;
        }
    }

    // One run is used up: the other's pages move as they are, or, while an output page
    // is being filled or a page was read partly, its rows are copied on.
    ResultCode drain(std::vector<SortPage>& run, size_t& at, uint32_t& offset) {
        if (offset == 0 && p_.fill.used == 0) {
            move_page(run, at);
            return 0;
        }
        ResultCode code = 0;
        Pins pins;
        const SortPage& page = run[at];
        uint8_t* from = pins.pin(page.handle, false, &code);
        if (from == nullptr) return code;
        uint8_t* out = fill_page(&pins, &code);
        if (out == nullptr) return code;
        // Limited by both pages: with 4000-byte pages, offset 1000 and 1500 bytes filled, 2500
        // bytes are copied and the output is flushed; the next step copies the last 500 into a
        // fresh page.
        const uint32_t n = std::min(page.used - offset, m_->page_size - p_.fill.used);
        std::memcpy(out + p_.fill.used, from + offset, n);
        p_.fill.used += n;
        offset += n;
        if (p_.fill.used >= m_->page_size) flush();
        if (offset >= page.used) next_page(run, at, offset);
        return 0;
    }

    // Zeroing the old entry leaves `out` as the only owner; the page may still be pinned by the
    // step, which is harmless because only its handle moves.
    void move_page(std::vector<SortPage>& run, size_t& at) {
        p_.out.push_back(run[at]);
        run[at].handle = 0;
        ++at;
        ++m_->pages_moved;
    }
    void next_page(std::vector<SortPage>& run, size_t& at, uint32_t& offset) {
        // Not freed at once because the step still has the page pinned; the handle waits for the
        // destructor.
        used_up_[used_up_count_++] = run[at].handle;
        run[at].handle = 0;
        ++at;
        offset = 0;
    }
    uint8_t* fill_page(Pins* pins, ResultCode* code) {
        if (p_.fill.handle == 0) {
            p_.fill.handle = VM_Alloc(static_cast<int32_t>(m_->page_size));
            p_.fill.used = 0;
            if (p_.fill.handle == 0) {
                *code = result_primary(VM_Error());
                // VM_Error may yield 0 here, and returning that with a null page would look like
                // success. If the pin below fails instead, the new page stays in fill for the next
                // attempt or for vm_merge_close.
                if (*code == 0) *code = kVmNoMemory;
                return nullptr;
            }
        }
        return pins->pin(p_.fill.handle, true, code);
    }
    void flush() {
        if (p_.fill.handle == 0) return;
        if (p_.fill.used > 0) {
            p_.out.push_back(p_.fill);
            ++m_->pages_merged;
        } else {
            VM_Free(p_.fill.handle);
        }
        p_.fill = SortPage{};
    }

    ExternalMerge* m_;
    PairMerge& p_;
    uint32_t length_;
    // Two are enough, as a step finishes at most one page of each run.
    VirtualMemoryHandle used_up_[2]{};
    int used_up_count_ = 0;
};

// Compares the first row of one page with the last row of another, pinning two pages
// at most (the page store may hold no more than three at its smallest limit).
int32_t compare_ends(const SortPage& first, const SortPage& last, uint32_t length,
                     ResultCode* code) {
    Pins pins;
    const uint8_t* a = pins.pin(first.handle, false, code);
    const uint8_t* b = a == nullptr ? nullptr : pins.pin(last.handle, false, code);
    // A failed pin also returns 0, which reads as "not above", so the caller must look at the
    // code.
    if (b == nullptr) return 0;
    return qsort_globals.compare(a, b + last.used - length);
}

// Runs that do not overlap are joined by their entries (true); false when they overlap.
bool join_apart(ExternalMerge* m, ResultCode* code) {
    PairMerge& p = m->pair;
    const uint32_t length = m->row_length;
    const std::vector<SortPage>* order[2] = {nullptr, nullptr};
    // With first holding 50 to 90 and second 10 to 40, 50 is above 40 and second goes in front.
    // Equal ends do not count as apart, because those rows may have to be joined. Both runs must
    // have pages with rows, which vm_merge_open ensures by leaving empty pages out.
    if (compare_ends(p.first.front(), p.second.back(), length, code) > 0) {
        order[0] = &p.second;
        order[1] = &p.first;
    } else if (*code == 0 && compare_ends(p.second.front(), p.first.back(), length, code) > 0) {
        order[0] = &p.first;
        order[1] = &p.second;
    } else {
        return false;
    }
    if (*code != 0) return false;
    for (const std::vector<SortPage>* run : order) {
        p.out.insert(p.out.end(), run->begin(), run->end());
        m->pages_moved += run->size();
    }
    // The entries were copied to `out`, so the runs are emptied to keep vm_merge_close from
    // freeing the same pages twice.
    p.first.clear();
    p.second.clear();
    return true;
}

}  // namespace

ResultCode vm_merge_open(SortState* sort, int32_t item_count, const CompareItem* items,
                         ExternalMerge** out) {
    auto* m = new (std::nothrow) ExternalMerge;
    if (m == nullptr) return kServerNoMemory;
    m->row_length = sort->row_length;
    m->page_size = sort->page_size;
    m->remove_duplicates = (sort->flags & kSortDropDuplicates) != 0;
    m->count_offset = (sort->flags & kSortHasCount) != 0 ? sort->count_value : kNoDuplicateCount;
    m->item_count = item_count;
    m->items = items;
    // Empty pages are freed and the others taken over; clearing the table entry ends the sort's
    // ownership. When the allocation above fails, the sort still owns all its pages.
    for (uint32_t i = 0; i <= sort->last; ++i) {
        if (sort->pages[i].handle != 0 && sort->pages[i].used == 0) VM_Free(sort->pages[i].handle);
        else if (sort->pages[i].handle != 0) m->initial.push_back(sort->pages[i]);
        sort->pages[i] = SortPage{};
    }
    // Without rows the program stays empty, and vm_merge returns 0 with an empty stack, so
    // stack.back() must not be read then.
    if (!m->initial.empty()) plan(&m->program, 0, static_cast<int32_t>(m->initial.size()));
    *out = m;
    return 0;
}

bool merging_last_pair(const ExternalMerge* merge) {
    // vm_merge advances next when it fetches a step, so during the last pair merge next already
    // equals the program size.
    return merge->pairing && merge->next == merge->program.size();
}

ResultCode vm_merge(ExternalMerge* m) {
    // Set again on every call, since the comparison globals are shared and another sort may have
    // changed them since the last slice.
    set_row_sort(m->row_length, m->item_count, m->items, m->remove_duplicates, m->count_offset);
    for (;;) {
        if (m->pairing) {
            PairMerge& p = m->pair;
            if (sort_slice_used_up()) return kSliceUsedUp;
            ResultCode code = 0;
            bool done = false;
            if (!p.started) {
                // join_apart is tried once per pair; an error takes the mark back so that the
                // repeated call tries it again.
                p.started = true;
                done = join_apart(m, &code);
                if (code != 0) {
                    p.started = false;
                    return code;
                }
            }
            if (!done) {
                PairStep step(m);
                code = step.run(&done);
                if (code != 0) return code;
            }
            if (!done) continue;
            // Pages before `delivered` have been read already and stay out of the merged run.
            std::vector<SortPage> merged(p.out.begin() + static_cast<std::ptrdiff_t>(p.delivered),
                                         p.out.end());
            m->pair = PairMerge{};
            m->stack.push_back(std::move(merged));
            m->pairing = false;
            continue;
        }
        if (m->next == m->program.size()) return 0;
        const int32_t op = m->program[m->next++];
        if (op != kMergeStep) {
            m->stack.push_back({m->initial[static_cast<size_t>(op)]});
            m->initial[static_cast<size_t>(op)] = SortPage{};
            continue;
        }
        m->pair = PairMerge{};
        // The second run was pushed last and comes off first; swapping the two would reverse the
        // order of equal rows.
        m->pair.second = std::move(m->stack.back());
        m->stack.pop_back();
        m->pair.first = std::move(m->stack.back());
        m->stack.pop_back();
        m->pairing = true;
    }
}

void vm_merge_close(ExternalMerge* m) {
    if (m == nullptr) return;
    for (SortPage& page : m->initial)
        if (page.handle != 0) VM_Free(page.handle);
    for (std::vector<SortPage>& run : m->stack) free_run(run);
    PairMerge& p = m->pair;
    free_run(p.first, p.first_at);
    free_run(p.second, p.second_at);
    // Output pages before `delivered` are not freed here.
    free_run(p.out, p.delivered);
    if (p.fill.handle != 0) VM_Free(p.fill.handle);
    delete m;
}

}  // namespace qx
