/*
 * Keeps an ordered list of items and owns one reference per entry, taken on insertion and given
 * back on removal or clearing. Sorting first reads each item's type, name, size and time into a
 * temporary table, orders that table, then writes the pointers back. Lookups walk the list in its
 * present order and hand out an extra reference that the caller must release.
 */
#include "fb_node_list.h"

#include <algorithm>
#include <string>

namespace {

// What the sort compares, read once per item.
struct SortEntry {
  // Borrowed: the reference held by the list keeps the item alive during the sort.
  IFbNode* item;
  bool folder;
  bool file;
  wchar_t name[kFbMaxPath];
  ULONGLONG size;
  ULONGLONG modified;
};

bool NameBefore(const SortEntry& a, const SortEntry& b) {
  // A failed comparison returns 0, which counts as "not before".
  return CompareStringW(LOCALE_USER_DEFAULT, 0, a.name, -1, b.name, -1) == CSTR_LESS_THAN;
}

// True when a sorts before b in ascending order: folders first, then the key.
bool SortsBefore(DWORD key, const SortEntry& a, const SortEntry& b) {
  if (a.folder != b.folder) return a.folder;
  // Size and time count just between two files; equal values fall through to the name.
  if (a.file && b.file) {
    if (key == FbSortSize && a.size != b.size) return a.size < b.size;
    if (key == FbSortModificationTime && a.modified != b.modified) return a.modified < b.modified;
  }
  return NameBefore(a, b);
}

// The cast comes before the shift, which would otherwise overflow 32 bits. High 1 and low 5 give
// 4294967301.
ULONGLONG Ticks(const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

}  // namespace

HRESULT CFbNodeList::Create(IFbNodeList** out) {
  return fw::ComObject<CFbNodeList>::CreateInstance(IID_IFbNodeList, reinterpret_cast<void**>(out));
}

CFbNodeList::~CFbNodeList() { Clear(); }

HRESULT CFbNodeList::Clear() {
  std::vector<IFbNode*> items;
  // Emptied before the releases, since a Release may destroy an item and run code that reaches
  // this list again.
  items.swap(m_items);
  for (IFbNode* item : items) item->Release();
  return S_OK;
}

// Duplicates are accepted, each entry with its own reference. The item's parent is not set.
HRESULT CFbNodeList::Add(IFbNode* item) {
  if (!item) return E_INVALIDARG;
  item->AddRef();
  m_items.push_back(item);
  return S_OK;
}

HRESULT CFbNodeList::InsertAt(DWORD index, IFbNode* item) {
  if (!item) return E_INVALIDARG;
  item->AddRef();
  // An index past the end appends: 5 in a list of two puts the item at position 2.
  if (index >= m_items.size()) {
    m_items.push_back(item);
  } else {
    m_items.insert(m_items.begin() + index, item);
  }
  return S_OK;
}

HRESULT CFbNodeList::Remove(IFbNode* item) {
  auto found = std::find(m_items.begin(), m_items.end(), item);
  if (!item || found == m_items.end()) return E_INVALIDARG;
  // Erased before the Release, so the list does not hold a pointer to an item that may be gone.
  // Just the first matching entry goes.
  m_items.erase(found);
  item->Release();
  return S_OK;
}

// A shallow copy: the new list shares the same items and adds its own references.
HRESULT CFbNodeList::Clone(IFbNodeList** copy) {
  if (!copy) return E_POINTER;
  *copy = nullptr;
  fw::ComPtr<IFbNodeList> list;
  if (FAILED(Create(&list))) return E_UNEXPECTED;
  for (IFbNode* item : m_items) list->Add(item);
  *copy = list.Detach();
  return S_OK;
}

HRESULT CFbNodeList::GetItem(DWORD index, IFbNode** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (index >= m_items.size()) return E_INVALIDARG;
  *item = m_items[index];
  (*item)->AddRef();
  return S_OK;
}

HRESULT CFbNodeList::Sort(DWORD key, DWORD ascending) {
  if (key == m_sortKey && ascending == m_sortAscending) return S_OK;
  // Leaves the items in their present order and just resets the remembered key and direction.
  if (key == FbSortNone) {
    m_sortKey = FbSortNone;
    m_sortAscending = 1;
    return S_OK;
  }
  if (key != FbSortName && key != FbSortSize && key != FbSortModificationTime) return E_INVALIDARG;
  std::vector<SortEntry> entries(m_items.size());
  for (size_t i = 0; i < m_items.size(); ++i) {
    SortEntry& e = entries[i];
    e.item = m_items[i];
    DWORD type = e.item->GetType();
    e.folder = type == FbNodeTypeFolder;
    e.file = false;
    e.size = 0;
    e.modified = 0;
    e.item->GetName(e.name, kFbMaxPath);
    fw::ComPtr<IFbNodeFile> file;
    if (type == FbNodeTypeFile && SUCCEEDED(file.QueryFrom(e.item, IID_IFbNodeFile))) {
      e.file = true;
      e.size = file->GetSize();
      e.modified = Ticks(file->GetModificationTime());
    }
  }
  // Descending reverses the folder rule as well, so folders come last.
  if (ascending) {
    std::sort(entries.begin(), entries.end(),
              [key](const SortEntry& a, const SortEntry& b) { return SortsBefore(key, a, b); });
  } else {
    // Descending swaps the arguments of the test: still a strict weak
    // ordering, so equal keys cannot send the sort out of range.
    std::sort(entries.begin(), entries.end(),
              [key](const SortEntry& a, const SortEntry& b) { return SortsBefore(key, b, a); });
  }
  // The same pointers return in another order, so no reference count changes.
  for (size_t i = 0; i < entries.size(); ++i) m_items[i] = entries[i].item;
  m_sortKey = key;
  m_sortAscending = ascending;
  return S_OK;
}

// `item` may be null to test for existence alone. FbNodeTypePlain matches items of any type, and
// CompareName decides on the name.
HRESULT CFbNodeList::Find(DWORD type, const wchar_t* name, IFbNode** item) {
  if (item) *item = nullptr;
  if (!name) return E_INVALIDARG;
  for (IFbNode* candidate : m_items) {
    if (type != FbNodeTypePlain && candidate->GetType() != type) continue;
    if (candidate->CompareName(name) != 0) continue;
    if (item) {
      *item = candidate;
      candidate->AddRef();
    }
    return S_OK;
  }
  return S_FALSE;
}
