// linklist.cpp -- the ordered list of element pointers.
//
// The list is a vector of element pointers plus a map from element to the
// position of its first occurrence, so next, prev, chuckindex and
// objptr2index cost no walk. The map is kept exact only for a prefix of the
// list, [0, valid): an insertion, removal or substitution at position i
// moves `valid` down to i, and the first lookup that needs a later element
// brings the map up to date from `valid` to the end. The map is only made
// by such a lookup, so a list that is only built and searched costs no map
// at all. Appending onto a fully valid list keeps it valid, and removing
// the last element too, so a list built by appends and walked with next
// costs O(1) a step after the first. A lookup trusts a
// map entry only when it lies in the valid prefix and the vector really
// holds the element there; stale entries of removed elements are harmless
// and are swept when the map grows past twice the list.
//
// Besides the map the list remembers one place it knows exactly: an element
// and the position of its first occurrence, as linklist_findfirst found it
// (it checks that no earlier slot holds the same pointer). The looked-up
// element is most often the one just found (delete, insert and replace
// find an entry, then ask for its position), and the memo answers without
// bringing the map up to date, which costs a pass over the list after an
// edit near its front. Any change at or before the remembered position
// forgets it.
//
// linklist_funall walks a snapshot of the list, so elements added meanwhile
// are not visited, and registers itself with the list: every removal while
// a walk runs is recorded in the walk, and the walk never hands on a
// recorded element. An element removed and then added again (or a new
// element at the address of a freed one) counts as removed for that walk,
// so a reused address is never visited as the old element. linklist_chuck
// during a walk ends the walk.
#include "runtime/internal.h"
#include "runtime/ptr_table.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

struct list_walk {
    std::unordered_set<void *> removed;
    bool list_gone = false;
};

struct kel_linklist {
    std::vector<void *> items;
    kel::ptr_table first; // element -> first position, exact below `valid`
    size_t valid = 0;
    std::vector<list_walk *> walks; // funall calls running on this list
    // The remembered first occurrence (see the file comment); null when none.
    void *known = nullptr;
    size_t known_at = 0;
};

namespace {

// How far ahead of the tested element linklist_findfirst fetches, and
// from what length on (shorter lists stay in the caches).
constexpr size_t findfirst_lookahead = 8;
constexpr size_t findfirst_fetch_from = 4096;

// Records the removal of `element` in every walk that runs.
void list_note_removed(kel_linklist *list, void *element) {
    for (list_walk *w : list->walks)
        w->removed.insert(element);
}

// Lowers the valid prefix: positions from `pos` on may have moved.
void list_invalidate_from(kel_linklist *list, size_t pos) {
    if (pos < list->valid)
        list->valid = pos;
    if (pos <= list->known_at)
        list->known = nullptr;
}

// Brings the map up to date for the whole list.
void list_reindex(kel_linklist *list) {
    if (list->first.size() > 2 * list->items.size() + 16) {
        list->first.clear();
        list->valid = 0;
    }
    for (size_t j = list->valid; j < list->items.size(); j++) {
        void *e = list->items[j];
        const uint32_t *at = list->first.find(e);
        // An entry naming an earlier position that still holds e is a true
        // earlier occurrence (see the file comment); anything else is stale.
        if (at && *at < j && list->items[*at] == e)
            continue;
        list->first.set(e, uint32_t(j));
    }
    list->valid = list->items.size();
}

// The position of the first occurrence of element, or -1.
long list_position(kel_linklist *list, void *element) {
    if (element && element == list->known)
        return long(list->known_at);
    const uint32_t *at = list->first.find(element);
    if (at && *at < list->valid && list->items[*at] == element)
        return long(*at);
    if (list->valid == list->items.size())
        return -1;
    list_reindex(list);
    at = list->first.find(element);
    if (at && *at < list->items.size() && list->items[*at] == element)
        return long(*at);
    return -1;
}

// Takes the element at pos out of the list.
void list_remove_at(kel_linklist *list, size_t pos) {
    void *e = list->items[pos];
    list->items.erase(list->items.begin() + long(pos));
    list_invalidate_from(list, pos);
    list_note_removed(list, e);
}

} // namespace

// A new empty list.
extern "C" kel_linklist *linklist_new(void) { return new kel_linklist; }

// Frees the list, never its elements. A walk running on it stops.
extern "C" void linklist_chuck(kel_linklist *list) {
    if (!list)
        return;
    for (list_walk *w : list->walks)
        w->list_gone = true;
    delete list;
}

// Appends; returns the new element's position.
extern "C" long linklist_append(kel_linklist *list, void *element) {
    if (!list)
        return -1;
    size_t pos = list->items.size();
    // A list no lookup has needed the map for yet (one only loaded, or
    // searched with findfirst) does without it; the first lookup builds it.
    bool was_valid = list->valid == pos && list->first.size() > 0;
    list->items.push_back(element);
    if (was_valid) {
        const uint32_t *at = list->first.find(element);
        if (!(at && *at < pos && list->items[*at] == element))
            list->first.set(element, uint32_t(pos));
        list->valid = pos + 1;
    }
    return long(pos);
}

// Inserts before position pos (at the end when pos is past it); returns the
// position it went to.
extern "C" long linklist_insertindex(kel_linklist *list, void *element, long pos) {
    if (!list)
        return -1;
    if (pos < 0)
        pos = 0;
    if (size_t(pos) >= list->items.size())
        return linklist_append(list, element);
    list->items.insert(list->items.begin() + pos, element);
    list_invalidate_from(list, size_t(pos));
    return pos;
}

// Puts element where old stands (its first occurrence); 0 when done.
extern "C" long linklist_substitute(kel_linklist *list, void *old, void *element) {
    if (!list)
        return -1;
    long pos = list_position(list, old);
    if (pos < 0)
        return -1;
    list->items[size_t(pos)] = element;
    list_invalidate_from(list, size_t(pos));
    list_note_removed(list, old);
    return 0;
}

// Takes the element at pos out, unfreed; 0 when done.
extern "C" long linklist_chuckindex(kel_linklist *list, long pos) {
    if (!list || pos < 0 || size_t(pos) >= list->items.size())
        return -1;
    list_remove_at(list, size_t(pos));
    return 0;
}

extern "C" long linklist_getsize(kel_linklist *list) { return list ? long(list->items.size()) : 0; }

extern "C" void *linklist_getindex(kel_linklist *list, long pos) {
    if (!list || pos < 0 || size_t(pos) >= list->items.size())
        return nullptr;
    return list->items[size_t(pos)];
}

extern "C" long linklist_objptr2index(kel_linklist *list, void *element) {
    return list ? list_position(list, element) : -1;
}

extern "C" long linklist_last(kel_linklist *list, void **out) {
    if (!list || list->items.empty()) {
        if (out)
            *out = nullptr;
        return -1;
    }
    if (out)
        *out = list->items.back();
    return long(list->items.size()) - 1;
}

// The neighbour after element; null and -1 past the end or when element is
// not in the list.
extern "C" long linklist_next(kel_linklist *list, void *element, void **out) {
    long pos = list ? list_position(list, element) : -1;
    if (pos < 0 || size_t(pos) + 1 >= list->items.size()) {
        if (out)
            *out = nullptr;
        return -1;
    }
    if (out)
        *out = list->items[size_t(pos) + 1];
    return pos + 1;
}

extern "C" long linklist_prev(kel_linklist *list, void *element, void **out) {
    long pos = list ? list_position(list, element) : -1;
    if (pos <= 0) {
        if (out)
            *out = nullptr;
        return -1;
    }
    if (out)
        *out = list->items[size_t(pos) - 1];
    return pos - 1;
}

// The first element in list order whose test answers nonzero. The test is
// asked about each element in turn; the list is re-read at every step, so a
// test that changes the list cannot run the walk off its end.
extern "C" long linklist_findfirst(kel_linklist *list, void **out, kel_testfn test, void *value) {
    if (out)
        *out = nullptr;
    if (!list || !test)
        return -1;
    // The test reads each element: on a list too long for the caches, fetch
    // one a few steps ahead meanwhile (a hint only, whatever the test does).
    const bool fetch_ahead = list->items.size() >= findfirst_fetch_from;
    for (size_t i = 0; i < list->items.size(); i++) {
        if (fetch_ahead && i + findfirst_lookahead < list->items.size())
            __builtin_prefetch(list->items[i + findfirst_lookahead]);
        void *e = list->items[i];
        if (test(e, value)) {
            if (out)
                *out = e;
            auto begin = list->items.begin();
            if (e && std::find(begin, begin + long(i), e) == begin + long(i)) {
                list->known = e;
                list->known_at = i;
            }
            return long(i);
        }
    }
    return -1;
}

// Calls step on each element of the list as it stands now, in order,
// skipping those removed while the walk runs; ends early when the list is
// chucked.
extern "C" void linklist_funall(kel_linklist *list, kel_stepfn step, void *context) {
    if (!list || !step)
        return;
    std::vector<void *> snapshot = list->items;
    list_walk walk;
    list->walks.push_back(&walk);
    for (void *e : snapshot) {
        if (walk.list_gone)
            return; // the list record is gone; never touch it again
        if (!walk.removed.empty() && walk.removed.count(e))
            continue;
        step(e, context);
    }
    if (walk.list_gone)
        return;
    auto it = std::find(list->walks.begin(), list->walks.end(), &walk);
    if (it != list->walks.end())
        list->walks.erase(it);
}

namespace {

// Stable merge of two sorted runs: a comparison answering nonzero for
// (left, right) takes the left element first.
void list_merge_sort(std::vector<void *> &v, std::vector<void *> &tmp, size_t lo, size_t hi,
                     kel_cmpfn cmp) {
    if (hi - lo < 2)
        return;
    size_t mid = lo + (hi - lo) / 2;
    list_merge_sort(v, tmp, lo, mid, cmp);
    list_merge_sort(v, tmp, mid, hi, cmp);
    size_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi)
        tmp[k++] = cmp(v[i], v[j]) ? v[i++] : v[j++];
    while (i < mid)
        tmp[k++] = v[i++];
    while (j < hi)
        tmp[k++] = v[j++];
    std::copy(tmp.begin() + long(lo), tmp.begin() + long(hi), v.begin() + long(lo));
}

} // namespace

// Stable merge sort: when cmp(a, b) answers 1, a stays ahead of b. The
// comparison must not change the list (it sorts a copy that then replaces
// the list's order).
extern "C" void linklist_sort(kel_linklist *list, kel_cmpfn cmp) {
    if (!list || !cmp || list->items.size() < 2)
        return;
    std::vector<void *> v = list->items, tmp(v.size());
    list_merge_sort(v, tmp, 0, v.size(), cmp);
    list->items = std::move(v);
    list_invalidate_from(list, 0);
}
