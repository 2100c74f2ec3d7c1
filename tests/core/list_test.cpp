/*
 * Tests a doubly linked list that refers to, copies or embeds its items, from append, insert and
 * remove to sorting, copying, selection and clipboard text. Tests that pass the counting hooks to
 * list_init_alloc have their blocks checked for leaks when the fixture tears down, so they must
 * clear their lists before they end. After a change to the nodes, expect_consistent compares
 * links, indexes, tail and count with a fresh walk. Refusals are told apart through
 * list_last_error, which belongs to the calling thread.
 */
#include "core/list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Allocation hooks that count live blocks per id and can fail on demand.
struct HookState {
    // Maps each block not yet released to the id it was requested with; an entry left at the end
    // of a test is a leak.
    std::map<void*, uint16_t> live;
    // Ids in order of allocation. Releasing a block does not remove its id, so the whole request
    // history can be compared.
    std::vector<uint16_t> ids;
    int fail_at = -1;  // fail the n-th allocation (0-based), -1 never
    // Refused requests count as well. Setting this back to 0 makes fail_at relative to the next
    // request.
    int calls = 0;
};
HookState g_hooks;

void* hook_alloc(uint32_t size, uint16_t id) {
    // The number is compared before it is raised, so fail_at 0 refuses the very next request after
    // a reset. Later requests succeed again, because the count has moved past fail_at.
    if (g_hooks.calls++ == g_hooks.fail_at) return nullptr;
    void* p = std::malloc(size);
    g_hooks.live[p] = id;
    g_hooks.ids.push_back(id);
    return p;
}

void hook_free(void* p) {
    // A failed ASSERT returns from this function, so an unknown or already released pointer never
    // reaches std::free.
    ASSERT_EQ(g_hooks.live.count(p), 1u) << "released a block the hooks never gave";
    g_hooks.live.erase(p);
    std::free(p);
}

class ListTest : public ::testing::Test {
protected:
    // The hook state is global, so each test starts with a new one; otherwise counts and a set
    // fail_at would carry over.
    void SetUp() override { g_hooks = HookState(); }
    void TearDown() override { EXPECT_TRUE(g_hooks.live.empty()) << g_hooks.live.size() << " blocks leaked"; }
};

// Checks links, indexes 1..count and the tail.
void expect_consistent(const List& l) {
    // An empty list passes only with a null tail and a count of 0, since prev and i then keep
    // their starting values.
    int32_t i = 0;
    ListNode* prev = nullptr;
    for (ListNode* n = l.head; n; n = n->next) {
        ++i;
        EXPECT_EQ(n->index, i);
        EXPECT_EQ(n->prev, prev);
        prev = n;
    }
    EXPECT_EQ(l.tail, prev);
    EXPECT_EQ(l.count, i);
}

// Follows data as a pointer to int, so it suits reference and copy lists. In an inline list the
// item's bytes lie in the data field itself and would be taken for an address.
std::vector<int> ints_of(const List& l) {
    std::vector<int> out;
    for (ListNode* n = l.head; n; n = n->next) out.push_back(*static_cast<int*>(n->data));
    return out;
}

int cmp_int(const void* a, const void* b, void*) {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    // Comparing instead of subtracting avoids overflow for keys of opposite sign. For 5 and 3 this
    // gives 1 - 0 = 1.
    return (x > y) - (x < y);
}

// Ascending when *arg is 1, descending when -1: the context must reach the comparator unshared.
int cmp_int_dir(const void* a, const void* b, void* arg) {
    return cmp_int(a, b, nullptr) * *static_cast<int*>(arg);
}

// The checks run at compile time. List fields are compared by order and not by fixed offset,
// because the pointers among them change width with the platform.
TEST(ListLayout, FieldsKeepTheirOrderAtNativeWidth) {
    static_assert(offsetof(List, head) < offsetof(List, tail) &&
                  offsetof(List, tail) < offsetof(List, count));
    static_assert(offsetof(List, count) < offsetof(List, item_size));
    static_assert(offsetof(List, item_size) < offsetof(List, max_items));
    static_assert(offsetof(List, max_items) < offsetof(List, mode) &&
                  offsetof(List, mode) < offsetof(List, alloc));
    static_assert(offsetof(List, alloc) < offsetof(List, free));
    static_assert(offsetof(ListNode, flags) == 0 && offsetof(ListNode, level) == 2 &&
                  offsetof(ListNode, index) == 4);
    static_assert(offsetof(ListNode, next) < offsetof(ListNode, prev) &&
                  offsetof(ListNode, prev) < offsetof(ListNode, data));
    // Two 16-bit fields and a 32-bit index make 8 bytes, and three 8-byte pointers bring the node
    // to 32 without padding.
    static_assert(sizeof(void*) == 8 ? sizeof(ListNode) == 32 : true);
    SUCCEED();
}

TEST_F(ListTest, MaxItemsRefusesWithErrorFullAndLeavesListUnchanged) {
    int v[4] = {1, 2, 3, 4};
    List l;
    list_init_alloc(&l, sizeof(int), LIST_MODE_REF, 3, hook_alloc, hook_free);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(list_append_item(&l, &v[i], 7), 1);
    EXPECT_EQ(list_last_error, LIST_OK);
    EXPECT_EQ(list_append_item(&l, &v[3], 7), 0);
    EXPECT_EQ(list_last_error, LIST_ERR_FULL);
    EXPECT_EQ(ints_of(l), (std::vector<int>{1, 2, 3}));
    expect_consistent(l);
    list_clear(&l);

    // A max_items of 0 means no limit. The same int can be appended 1000 times because a reference
    // list stores just its address.
    list_init_alloc(&l, sizeof(int), LIST_MODE_REF, 0, hook_alloc, hook_free);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(list_append_item(&l, &v[0], 7), 1);
    EXPECT_EQ(l.count, 1000);
    list_clear(&l);
}

TEST_F(ListTest, AllocationFailuresLeaveListUnchangedWithErrorNoMemory) {
    int v = 5;
    List l;
    list_init_alloc(&l, sizeof(int), LIST_MODE_COPY, 0, hook_alloc, hook_free);
    ASSERT_EQ(list_append_item(&l, &v, 1), 1);
    // Copy mode asks for two blocks per item. When the second is refused, the node already
    // obtained has to be given back, or TearDown reports it as a leak.
    for (int fail : {0, 1}) {  // the node, then the copy
        SCOPED_TRACE(fail);
        g_hooks.calls = 0;
        g_hooks.fail_at = fail;
        EXPECT_EQ(list_append_item(&l, &v, 1), 0);
        EXPECT_EQ(list_last_error, LIST_ERR_NOMEM);
        // fail_at still holds the same number, so resetting the count alone arms the same failure
        // for the insert.
        g_hooks.calls = 0;
        EXPECT_EQ(list_insert_item(&l, l.head, &v, 1), nullptr);
        EXPECT_EQ(list_last_error, LIST_ERR_NOMEM);
        EXPECT_EQ(l.count, 1);
        expect_consistent(l);
    }
    list_clear(&l);
}

TEST_F(ListTest, StorageModesCopyReferOrInline) {
    char buf[8] = "abc";
    List ref, copy, in;
    list_init(&ref, sizeof buf, LIST_MODE_REF, 0);
    list_init(&copy, sizeof buf, LIST_MODE_COPY, 0);
    list_init(&in, sizeof buf, LIST_MODE_INLINE, 0);
    ASSERT_EQ(list_append_data(&ref, buf), 1);
    ASSERT_EQ(list_append_data(&copy, buf), 1);
    ASSERT_EQ(list_append_data(&in, buf), 1);
    // Changing the source after the appends shows who shares it: the reference list sees "xyz",
    // while the other two keep the "abc" they took.
    std::strcpy(buf, "xyz");
    EXPECT_STREQ(static_cast<char*>(list_data_at(&ref, 1)), "xyz");
    EXPECT_STREQ(static_cast<char*>(list_data_at(&copy, 1)), "abc");
    EXPECT_STREQ(static_cast<char*>(list_data_at(&in, 1)), "abc");
    // An inline item starts at the address of the node's data field, so the data pointer lies
    // inside the node and has no block of its own.
    EXPECT_EQ(list_data_at(&in, 1), static_cast<void*>(&in.head->data));
    EXPECT_EQ(list_data_at(&copy, 2), nullptr);
    list_clear(&ref);
    list_clear(&copy);
    list_clear(&in);
}

TEST_F(ListTest, HooksCarryIdsAndSurviveClear) {
    int v = 1;
    List l;
    list_init_alloc(&l, sizeof(int), LIST_MODE_COPY, 0, hook_alloc, hook_free);
    ASSERT_EQ(list_append_item(&l, &v, 4500), 1);
    list_clear(&l);
    EXPECT_EQ(list_last_error, LIST_OK);
    EXPECT_EQ(l.alloc, hook_alloc);
    EXPECT_EQ(l.mode, LIST_MODE_COPY);
    // Appending without another init works only if list_clear kept the hooks and the mode.
    ASSERT_EQ(list_append_item(&l, &v, 4501), 1);
    ASSERT_NE(list_insert_item(&l, l.head, &v, 4502), nullptr);
    // Node and copy per item, each with the item's id.
    EXPECT_EQ(g_hooks.ids, (std::vector<uint16_t>{4500, 4500, 4501, 4501, 4502, 4502}));
    list_clear(&l);
}

TEST_F(ListTest, OwnsDataFlagReleasesDataInReferenceList) {
    List l;
    list_init_alloc(&l, 0, LIST_MODE_REF, 0, hook_alloc, hook_free);
    for (int i = 0; i < 3; ++i) {
        // The data comes from the same hooks as the nodes, because the list releases flagged data
        // through its own free hook. Memory from another allocator would trip the check in
        // hook_free.
        ASSERT_EQ(list_append(&l, hook_alloc(16, 9), 0, 1), 1);
        l.tail->flags |= LIST_FLAG_OWNS_DATA;
    }
    list_remove(&l, l.head->next);
    // Three nodes and three data blocks make six; the removal must release one of each.
    EXPECT_EQ(g_hooks.live.size(), 4u);  // two nodes, two data blocks
    list_clear(&l);                      // TearDown checks nothing is left
}

// The result lets a caller go on from the removed position. Taking 2 out of 1, 2, 3 returns the
// node of 3; taking out the tail returns the node of 2, and a list that becomes empty gives null.
TEST_F(ListTest, RemoveReturnsFollowerOrNewTailAndRenumbers) {
    struct Case {
        const char* name;
        int count;
        int remove_index;   // 1-based
        int expect_result;  // value of the returned node, 0 for null
    };
    const Case cases[] = {
        {"only node", 1, 1, 0},
        {"head", 3, 1, 2},
        {"middle", 3, 2, 3},
        {"tail", 3, 3, 2},
    };
    int v[3] = {1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List l;
        list_init_alloc(&l, sizeof(int), LIST_MODE_REF, 0, hook_alloc, hook_free);
        for (int i = 0; i < c.count; ++i) list_append_item(&l, &v[i], 1);
        ListNode* n = l.head;
        // Starts at 1 because head is already the first node, so remove_index 3 takes two steps.
        for (int i = 1; i < c.remove_index; ++i) n = n->next;
        ListNode* r = list_remove(&l, n);
        if (c.expect_result == 0) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(l.head, nullptr);
            EXPECT_EQ(l.tail, nullptr);
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(*static_cast<int*>(r->data), c.expect_result);
        }
        expect_consistent(l);
        list_clear(&l);
    }
    List empty;
    list_init(&empty, 4, LIST_MODE_REF, 0);
    // With nothing to remove, the null node must not be followed; the call reports LIST_ERR_NONE
    // instead.
    EXPECT_EQ(list_remove(&empty, nullptr), nullptr);
    EXPECT_EQ(list_last_error, LIST_ERR_NONE);
}

TEST_F(ListTest, InsertBeforeShiftsIndexesAndRefusesNullBefore) {
    int v[4] = {1, 2, 3, 0};
    List l;
    list_init_alloc(&l, sizeof(int), LIST_MODE_REF, 0, hook_alloc, hook_free);
    // An empty list cannot be inserted into.
    EXPECT_EQ(list_insert_item(&l, nullptr, &v[0], 1), nullptr);
    EXPECT_EQ(list_last_error, LIST_ERR_NONE);
    for (int i = 0; i < 3; ++i) list_append_item(&l, &v[i], 1);
    // A null `before` on a non-empty list is refused too, rather than taken as "at the head".
    EXPECT_EQ(list_insert_item(&l, nullptr, &v[3], 1), nullptr);
    EXPECT_EQ(list_last_error, LIST_ERR_NONE);
    // A null list is refused with the same error, even though the node passed is a valid one.
    EXPECT_EQ(list_insert_item(nullptr, l.head, &v[3], 1), nullptr);
    EXPECT_EQ(list_last_error, LIST_ERR_NONE);
    EXPECT_EQ(l.count, 3);

    ListNode* n = list_insert_item(&l, l.head, &v[3], 1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(list_last_error, LIST_OK);
    EXPECT_EQ(l.head, n);
    EXPECT_EQ(n->index, 1);
    // The tail holds 3 at index 4 by now. The new node takes that index and the tail moves on to
    // 5, which gives 0, 1, 2, 0, 3.
    n = list_insert_item(&l, l.tail, &v[3], 1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->index, 4);
    EXPECT_EQ(ints_of(l), (std::vector<int>{0, 1, 2, 0, 3}));
    expect_consistent(l);
    list_clear(&l);
}

// Only the links are put right by hand. The indexes then read 3, 1, 2 from the head, and
// list_renumber has to turn them into 1, 2, 3.
TEST_F(ListTest, RenumberRepairsIndexesAfterNodesAreMovedByHand) {
    int v[3] = {1, 2, 3};
    List l;
    list_init(&l, sizeof(int), LIST_MODE_REF, 0);
    for (int& x : v) list_append_data(&l, &x);
    // Move the tail to the front by hand, as the list view does.
    ListNode* t = l.tail;
    l.tail = t->prev;
    l.tail->next = nullptr;
    t->prev = nullptr;
    t->next = l.head;
    l.head->prev = t;
    l.head = t;
    // A plainly wrong count shows that the renumbering counts the nodes again and does not rely on
    // the stored value.
    l.count = 99;
    list_renumber(&l);
    list_renumber(nullptr);
    EXPECT_EQ(ints_of(l), (std::vector<int>{3, 1, 2}));
    expect_consistent(l);
    list_clear(&l);
}

TEST_F(ListTest, SortPathsAgreeOnDistinctKeysAndKeepNodesInPlace) {
    std::mt19937 rng(42);
    // The neighbours 250 and 251, and 63999 and 64000, put a list on either side of each size, so
    // a sort that changes its method there must give the same result on both.
    for (int n : {2, 250, 251, 63999, 64000, 100000}) {
        SCOPED_TRACE(n);
        std::vector<int> keys(n);
        // Steps of 3 keep the keys distinct, so exactly one order is right, and starting at -n
        // brings in negative keys. For n = 2 they are -2 and 1.
        for (int i = 0; i < n; ++i) keys[i] = i * 3 - n;
        std::shuffle(keys.begin(), keys.end(), rng);
        List l;
        list_init(&l, sizeof(int), LIST_MODE_REF, 0);
        // The list holds addresses inside keys, so that vector must neither grow nor be sorted
        // while the list is in use. The expected order is built in a copy.
        for (int& k : keys) list_append_data(&l, &k);
        // Flags stay with the node and do not follow the item. After a sort a mark such as a
        // selection therefore belongs to the same position, which may hold different data.
        l.head->flags = 0x41;
        ListNode* head = l.head;
        ASSERT_EQ(list_sort(&l, cmp_int, nullptr), 1);
        EXPECT_EQ(list_last_error, LIST_OK);
        std::vector<int> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(ints_of(l), sorted);
        EXPECT_EQ(l.head, head);  // nodes stay; only data moves
        EXPECT_EQ(l.head->flags, 0x41);
        expect_consistent(l);
        list_clear(&l);
    }
}

TEST_F(ListTest, ExchangeSortNeverSwapsEqualItems) {
    int a = 1, b = 1, c = 0;
    List l;
    list_init(&l, sizeof(int), LIST_MODE_REF, 0);
    list_append_data(&l, &a);
    list_append_data(&l, &b);
    ASSERT_EQ(list_sort(&l, cmp_int, nullptr), 1);
    // The values are equal, so addresses are compared; a needless swap would be invisible
    // otherwise.
    EXPECT_EQ(l.head->data, &a);
    EXPECT_EQ(l.tail->data, &b);
    list_append_data(&l, &c);
    ASSERT_EQ(list_sort(&l, cmp_int, nullptr), 1);
    // Bringing 0 to the front by exchange may reorder the two equal items, so only the values are
    // compared here.
    EXPECT_EQ(ints_of(l), (std::vector<int>{0, 1, 1}));
    list_clear(&l);
}

TEST_F(ListTest, SortRefusesInlineEmptyAndNull) {
    List l;
    list_init(&l, sizeof(int), LIST_MODE_INLINE, 0);
    int v = 1;
    list_append_data(&l, &v);
    list_append_data(&l, &v);
    // Sorting moves data pointers between nodes, and an inline node has item bytes in that place
    // instead of a pointer.
    EXPECT_EQ(list_sort(&l, cmp_int, nullptr), 0);
    EXPECT_EQ(list_last_error, LIST_ERR_INLINE);
    list_clear(&l);
    list_init(&l, sizeof(int), LIST_MODE_REF, 0);
    EXPECT_EQ(list_sort(&l, cmp_int, nullptr), 0);
    EXPECT_EQ(list_last_error, LIST_ERR_NONE);
    // 77 is an arbitrary marker. A null list must return 0 without writing the error, unlike an
    // empty one, which sets LIST_ERR_NONE.
    list_last_error = 77;
    EXPECT_EQ(list_sort(nullptr, cmp_int, nullptr), 0);
    EXPECT_EQ(list_last_error, 77);
    list_append_data(&l, &v);
    // A single item counts as sorted and gives 1, so 0 can be read as a refusal.
    EXPECT_EQ(list_sort(&l, cmp_int, nullptr), 1);
    list_clear(&l);
}

// The two threads sort in opposite directions at the same time. If the comparator context were
// kept in shared storage, one thread would pick up the other's direction and its result would come
// out misordered.
TEST(ListThreads, ConcurrentArraySortsUseTheirOwnComparatorContext) {
    constexpr int kItems = 3000, kRounds = 20;
    auto worker = [](int direction, bool* ok) {
        std::vector<int> keys(kItems);
        // 7919 and 3000 have no common factor, so the keys are each number from 0 to 2999 exactly
        // once, in scattered order.
        for (int i = 0; i < kItems; ++i) keys[i] = (i * 7919) % kItems;
        int dir = direction;
        for (int round = 0; round < kRounds; ++round) {
            List l;
            list_init(&l, sizeof(int), LIST_MODE_REF, 0);
            for (int& k : keys) list_append_data(&l, &k);
            list_sort(&l, cmp_int_dir, &dir);
            std::vector<int> got = ints_of(l);
            list_clear(&l);
            // A descending result is checked by reading it backwards, where it must be ascending.
            if (direction > 0 ? !std::is_sorted(got.begin(), got.end())
                              : !std::is_sorted(got.rbegin(), got.rend())) {
                *ok = false;
            }
        }
    };
    bool up_ok = true, down_ok = true;
    // Each thread writes its own flag, and the flags are read after both joins, so they need no
    // lock.
    std::thread up(worker, 1, &up_ok), down(worker, -1, &down_ok);
    up.join();
    down.join();
    EXPECT_TRUE(up_ok);
    EXPECT_TRUE(down_ok);
}

TEST(ListThreads, LastErrorBelongsToTheCallingThread) {
    List l;
    list_init(&l, 4, LIST_MODE_REF, 0);
    EXPECT_EQ(list_remove(&l, nullptr), nullptr);
    ASSERT_EQ(list_last_error, LIST_ERR_NONE);
    int seen = -1;
    // A new thread must start at LIST_OK. The starting value of -1 shows that the thread really
    // stored something, and the last check shows that the caller's error survived.
    std::thread([&] { seen = list_last_error; }).join();
    EXPECT_EQ(seen, LIST_OK);
    EXPECT_EQ(list_last_error, LIST_ERR_NONE);
}

TEST_F(ListTest, CopyMakesAnOwnCopyListThatReleasesItsCopies) {
    int v[3] = {1, 2, 3};
    for (int16_t mode : {LIST_MODE_REF, LIST_MODE_COPY}) {
        SCOPED_TRACE(mode);
        // dst is passed to list_copy uninitialised, so the copy has to set every field and must
        // not try to release what was there before.
        List src, dst;
        list_init_alloc(&src, sizeof(int), mode, 0, hook_alloc, hook_free);
        for (int& x : v) list_append_data(&src, &x);
        ASSERT_EQ(list_copy(&dst, &src), 1);
        EXPECT_EQ(dst.mode, LIST_MODE_COPY);
        // The copy takes over the source's hooks, so its nodes and items are counted and checked
        // for leaks like those of the source.
        EXPECT_EQ(dst.alloc, hook_alloc);
        EXPECT_EQ(ints_of(dst), (std::vector<int>{1, 2, 3}));
        EXPECT_NE(dst.head->data, src.head->data);
        expect_consistent(dst);
        list_clear(&dst);  // must release the copies: TearDown checks
        list_clear(&src);
    }
}

TEST_F(ListTest, CopyRefusesInlineSourceZeroItemSizeAndReportsFailedCopies) {
    int v[3] = {1, 2, 3};
    List dst;
    // Set up as a reference list so that a refused copy can be recognised by the mode, which a
    // successful copy would change to LIST_MODE_COPY.
    list_init(&dst, 4, LIST_MODE_REF, 0);
    List in;
    list_init(&in, sizeof(int), LIST_MODE_INLINE, 0);
    list_append_data(&in, &v[0]);
    EXPECT_EQ(list_copy(&dst, &in), 0);
    EXPECT_EQ(dst.mode, LIST_MODE_REF);  // untouched
    list_clear(&in);

    List zero;
    list_init(&zero, 0, LIST_MODE_REF, 0);
    // The item is given its own size of 4, but the copy is still refused because the list's item
    // size is 0.
    list_append(&zero, &v[0], 4, 0);
    EXPECT_EQ(list_copy(&dst, &zero), 0);
    list_clear(&zero);

    List src;
    list_init_alloc(&src, sizeof(int), LIST_MODE_REF, 0, hook_alloc, hook_free);
    for (int& x : v) list_append_data(&src, &x);
    g_hooks.calls = 0;
    g_hooks.fail_at = 3;  // the second item's node
    // Part of the copy exists when the request fails. Those blocks must be released again and dst
    // left empty, or TearDown finds them.
    EXPECT_EQ(list_copy(&dst, &src), 0);
    EXPECT_EQ(list_last_error, LIST_ERR_NOMEM);
    EXPECT_EQ(dst.count, 0);
    EXPECT_EQ(dst.head, nullptr);
    list_clear(&src);
}

TEST_F(ListTest, SelectionCalls) {
    int v[4] = {1, 2, 3, 4};
    List l;
    list_init(&l, sizeof(int), LIST_MODE_REF, 0);
    for (int& x : v) list_append_data(&l, &x);
    // Starts out non-null so that the null seen below proves that list_count_selected wrote to it.
    ListNode* first = l.head;
    EXPECT_EQ(list_first_selected(&l), nullptr);
    EXPECT_EQ(list_count_selected(&l, &first), 0);
    EXPECT_EQ(first, nullptr);
    l.head->next->flags = LIST_FLAG_SELECTED | 0x04;
    l.tail->flags = LIST_FLAG_SELECTED;
    EXPECT_EQ(list_first_selected(&l), l.head->next);
    EXPECT_EQ(list_count_selected(&l, &first), 2);
    EXPECT_EQ(first, l.head->next);
    // Clears the selected bit alone, so the node that also carried 0x04 keeps that value.
    list_clear_selection(&l);
    EXPECT_EQ(list_count_selected(&l, nullptr), 0);
    EXPECT_EQ(l.head->next->flags, 0x04);  // other bits kept
    EXPECT_EQ(list_first_selected(nullptr), nullptr);
    EXPECT_EQ(list_count_selected(nullptr, nullptr), 0);
    list_clear(&l);
}

struct SinkCapture {
    int calls = 0;
    void* window = nullptr;
    std::string text;
    int answer = 1;
};
SinkCapture g_sink;

// Stands in for the window system's clipboard. The length excludes the terminator, so taking one
// byte more records whether the text really ends in a NUL.
int capture_sink(void* window, const char* text, size_t length) {
    ++g_sink.calls;
    g_sink.window = window;
    g_sink.text.assign(text, length + 1);  // include the NUL
    return g_sink.answer;
}

TEST(ListClipboard, SelectedTextsEachEndWithCrLf) {
    char a[] = "a", b[] = "bc", c[] = "skip", e[] = "";
    List l;
    list_init(&l, 0, LIST_MODE_REF, 0);
    for (char* t : {a, c, b, e}) list_append(&l, t, 0, 0);
    // Its address serves merely as a handle to recognise; the sink compares nothing and reads
    // nothing through it.
    int window = 0;

    g_sink = SinkCapture();
    list_set_clipboard_sink(capture_sink);
    EXPECT_EQ(util_copy_selected_to_clipboard(&l, &window), 0);  // nothing selected
    EXPECT_EQ(g_sink.calls, 0);

    l.head->flags = LIST_FLAG_SELECTED;
    // The nodes hold "a", "skip", "bc" and "" in that order, so this marks "bc" and leaves a gap
    // in the selection.
    l.head->next->next->flags = LIST_FLAG_SELECTED;
    EXPECT_EQ(util_copy_selected_to_clipboard(&l, &window), 1);
    // "a" and "bc" with their line ends take 3 + 4 = 7 bytes, and the recorded NUL makes 8. The
    // empty line added below brings this to 10.
    EXPECT_EQ(g_sink.text, std::string("a\r\nbc\r\n", 8));
    EXPECT_EQ(g_sink.window, &window);

    l.tail->flags = LIST_FLAG_SELECTED;  // an empty text still gives its line
    EXPECT_EQ(util_copy_selected_to_clipboard(&l, &window), 1);
    EXPECT_EQ(g_sink.text, std::string("a\r\nbc\r\n\r\n", 10));

    g_sink.answer = 0;  // the clipboard cannot be opened
    EXPECT_EQ(util_copy_selected_to_clipboard(&l, &window), 0);
    // The sink is global, so it must be removed before the test ends. Without one the copy returns
    // 0 even though items are selected.
    list_set_clipboard_sink(nullptr);
    g_sink.calls = 0;
    EXPECT_EQ(util_copy_selected_to_clipboard(&l, &window), 0);
    EXPECT_EQ(g_sink.calls, 0);
    EXPECT_EQ(util_copy_selected_to_clipboard(nullptr, &window), 0);
    list_clear(&l);
}

}  // namespace
