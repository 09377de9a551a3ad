/*
 * Implements a tree of named items whose parent links and child lists are kept apart. SetParent
 * records an uncounted back pointer and registers the item with its parent, while the child list
 * holds the counted references; neither updates the other, so building a tree takes both
 * CreateChild or SetParent and an Add to the list from GetChildren. Paths are read upwards through
 * the parent pointers, whereas visits, totals, counts and folder clones run downwards through the
 * lists. Properties are one text store, with the integer calls converting on the way in and out.
 */
#include "fb_node.h"

#include <algorithm>
#include <cwchar>

#include "fb_node_list.h"

void FbCopyText(wchar_t* buffer, size_t capacity, const std::wstring& text) {
  if (!buffer || capacity == 0) return;
  // The check above keeps `capacity - 1` from wrapping round. With capacity 4, "abcdef" gives n =
  // 3, so the buffer holds "abc" and the zero.
  size_t n = std::min(text.size(), capacity - 1);
  std::wmemcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

namespace {

// Null for a foreign IFbNode implementation. Such a parent can still be stored, but it has no
// dependents list to register with.
CFbNode* AsOurNode(IFbNode* node) { return node ? dynamic_cast<CFbNode*>(node) : nullptr; }

// A name as a 260-character buffer holds it.
std::wstring CutName(const std::wstring& name) {
  // 259 characters pass unchanged; 260 are cut to 259, leaving room for the terminating zero.
  return name.size() < kFbMaxPath ? name : name.substr(0, kFbMaxPath - 1);
}

}  // namespace

CFbNode::~CFbNode() {
  // Clears the pointers directly because SetParent would call Detach on this item and erase from
  // the vector being walked. The child list is released after this body, so children destroyed
  // then find no parent to call back into.
  for (CFbNode* dependent : m_dependents) dependent->m_parent = nullptr;
  m_dependents.clear();
  if (CFbNode* parent = AsOurNode(m_parent)) parent->Detach(this);
  m_parent = nullptr;
}

void CFbNode::Attach(CFbNode* dependent) { m_dependents.push_back(dependent); }

void CFbNode::Detach(CFbNode* dependent) {
  auto found = std::find(m_dependents.begin(), m_dependents.end(), dependent);
  if (found != m_dependents.end()) m_dependents.erase(found);
}

// Leaves the old parent before joining the new one, so setting the same parent twice still leaves
// one entry. Null just unlinks. No reference is taken and no child list changes.
HRESULT CFbNode::SetParent(IFbNode* parent) {
  if (CFbNode* old = AsOurNode(m_parent)) old->Detach(this);
  m_parent = parent;
  if (CFbNode* now = AsOurNode(parent)) now->Attach(this);
  return S_OK;
}

HRESULT CFbNode::GetParent(IFbNode** parent) {
  if (!parent) return E_POINTER;
  *parent = m_parent;
  // S_FALSE also passes SUCCEEDED, so callers have to test the pointer before using it.
  if (!m_parent) return S_FALSE;
  m_parent->AddRef();
  return S_OK;
}

// The new item knows this one as its parent but is not in the child list; the caller receives the
// reference and must add the item itself. Types other than file and folder, the plain type
// included, are refused.
HRESULT CFbNode::CreateChild(DWORD type, const wchar_t* name, IFbNode** child) {
  if (!child) return E_POINTER;
  *child = nullptr;
  fw::ComPtr<IFbNode> node;
  HRESULT hr;
  if (type == FbNodeTypeFile) {
    hr = CFbNodeFile::Create(&node);
  } else if (type == FbNodeTypeFolder) {
    hr = CFbNodeFolder::Create(&node);
  } else {
    return E_INVALIDARG;
  }
  if (FAILED(hr)) return hr;
  node->SetParent(this);
  if (name) node->SetName(name);
  *child = node.Detach();
  return S_OK;
}

// Replaces the whole list without touching the parent pointers of the items in it. After a null,
// GetChildren starts a new empty list.
HRESULT CFbNode::SetChildren(IFbNodeList* children) {
  m_children = children;
  return S_OK;
}

HRESULT CFbNode::GetChildren(IFbNodeList** children) {
  if (!children) return E_POINTER;
  *children = nullptr;
  // The list is made on first request and kept, so what a caller adds to it becomes part of this
  // item.
  if (!m_children) {
    HRESULT hr = CFbNodeList::Create(&m_children);
    if (FAILED(hr)) return hr;
  }
  return m_children.CopyTo(children);
}

// Visits each child before its own children. The result is 1 when a callback returned 0 to stop,
// and that 1 ends the loops of the outer levels too; otherwise it is 0.
DWORD CFbNode::ForEachChild(DWORD recursive, FbNodeCallback callback, void* context) {
  if (!m_children || !callback) return 0;
  fw::ComPtr<IFbNodeList> children = m_children;  // stays alive if the callback replaces it
  // The count is read again on each pass, so items appended by the callback are visited as well.
  for (DWORD i = 0; i < children->GetCount(); ++i) {
    fw::ComPtr<IFbNode> child;
    if (children->GetItem(i, &child) != S_OK) break;
    if (callback(child, context) == 0) return 1;
    if (recursive && child->ForEachChild(recursive, callback, context) == 1) return 1;
  }
  return 0;
}

HRESULT CFbNode::Clone(IFbNode** copy) {
  if (!copy) return E_POINTER;
  *copy = nullptr;
  return E_NOTIMPL;
}

// Goes through SetParent so that the copy is registered with the parent and gets its pointer
// cleared later. Children are not copied, nor is the copy added to the parent's list.
void CFbNode::CopyBaseInto(CFbNode* copy) {
  copy->SetParent(m_parent);
  copy->m_name = m_name;
  copy->m_properties = m_properties;
}

HRESULT CFbNode::SetName(const wchar_t* name) {
  m_name = name ? name : L"";
  return S_OK;
}

// Returns the full length even when the text was cut, so a result not below `capacity` means
// truncation. A null buffer just asks for the length.
DWORD CFbNode::GetName(wchar_t* buffer, DWORD capacity) {
  FbCopyText(buffer, capacity, m_name);
  return static_cast<DWORD>(m_name.size());
}

// Collects the chain from this item up to the root, then writes it in reverse. "C:", "docs",
// "a.txt" give "C:\docs\a.txt"; without the drive the result is "\docs\a.txt".
std::wstring CFbNode::FullPath() {
  std::vector<IFbNode*> chain;
  for (IFbNode* node = this; node && chain.size() < kMaxDepth;) {
    chain.push_back(node);
    CFbNode* ours = AsOurNode(node);
    // A foreign item contributes its name but ends the climb, as its parent is not readable
    // through this class.
    node = ours ? ours->m_parent : nullptr;
    if (!ours) break;
  }
  std::wstring path;
  bool first = true;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    wchar_t name[kFbMaxPath];
    (*it)->GetName(name, kFbMaxPath);
    // Unnamed items, such as an empty root, leave no separator behind.
    if (name[0] == 0) continue;
    if (first) {
      if (name[1] != L':') path += L'\\';
      first = false;
    } else if (path.empty() || path.back() != L'\\') {
      path += L'\\';
    }
    path += name;
  }
  return path;
}

DWORD CFbNode::GetFullPath(wchar_t* buffer, DWORD capacity) {
  std::wstring path = FullPath();
  FbCopyText(buffer, capacity, path);
  return static_cast<DWORD>(path.size());
}

HRESULT CFbNode::SetPropertyInt(const wchar_t* name, LONG value) {
  return SetProperty(name, std::to_wstring(value).c_str());
}

// A null value removes the property and succeeds even if there was none, while an empty string
// keeps it with empty text. Reusing the found entry keeps names unique; they compare
// case-sensitively.
HRESULT CFbNode::SetProperty(const wchar_t* name, const wchar_t* value) {
  if (!name) return E_INVALIDARG;
  auto found = std::find_if(m_properties.begin(), m_properties.end(),
                            [name](const std::pair<std::wstring, std::wstring>& p) { return p.first == name; });
  if (!value) {
    if (found != m_properties.end()) m_properties.erase(found);
  } else if (found != m_properties.end()) {
    found->second = value;
  } else {
    m_properties.emplace_back(name, value);
  }
  return S_OK;
}

LONG CFbNode::GetPropertyInt(const wchar_t* name, LONG defaultValue) {
  if (!name) return defaultValue;
  for (const auto& p : m_properties) {
    // The default covers a missing property, not bad text: "12abc" reads as 12 and "abc" as 0.
    if (p.first == name) return static_cast<LONG>(std::wcstol(p.second.c_str(), nullptr, 10));
  }
  return defaultValue;
}

HRESULT CFbNode::GetProperty(const wchar_t* name, wchar_t* buffer, DWORD capacity) {
  if (!name) return E_INVALIDARG;
  for (const auto& p : m_properties) {
    if (p.first == name) {
      FbCopyText(buffer, capacity, p.second);
      return S_OK;
    }
  }
  // The buffer is left untouched here, so callers must not read it after S_FALSE.
  return S_FALSE;
}

HRESULT CFbNode::RemoveProperty(const wchar_t* name) {
  if (!name) return E_INVALIDARG;
  auto found = std::find_if(m_properties.begin(), m_properties.end(),
                            [name](const std::pair<std::wstring, std::wstring>& p) { return p.first == name; });
  if (found == m_properties.end()) return S_FALSE;
  m_properties.erase(found);
  return S_OK;
}

int CFbNode::CompareName(const wchar_t* name) {
  if (!name) return 1;
  // Compares the cut name so that a long name still matches text read earlier through a kFbMaxPath
  // buffer. Case is ignored.
  return lstrcmpiW(CutName(m_name).c_str(), name);
}

HRESULT CFbNodeFile::Create(IFbNode** out) {
  return fw::ComObject<CFbNodeFile>::CreateInstance(IID_IFbNode, reinterpret_cast<void**>(out));
}

HRESULT CFbNodeFile::Clone(IFbNode** copy) {
  if (!copy) return E_POINTER;
  *copy = nullptr;
  // The concrete type is needed because CopyBaseInto and the fields below are not reachable
  // through IFbNode.
  fw::ComObject<CFbNodeFile>* file = nullptr;
  HRESULT hr = fw::ComObject<CFbNodeFile>::CreateInstance(&file);
  if (FAILED(hr)) return hr;
  fw::ComPtr<IFbNode> hold(static_cast<IFbNode*>(file));
  CopyBaseInto(file);
  file->m_size = m_size;
  file->m_attributes = m_attributes;
  file->m_creation = m_creation;
  file->m_modification = m_modification;
  file->m_access = m_access;
  *copy = hold.Detach();
  return S_OK;
}

HRESULT CFbNodeFile::SetSize(ULONGLONG size) {
  m_size = size;
  return S_OK;
}
HRESULT CFbNodeFile::SetAttributes(DWORD attributes) {
  m_attributes = attributes;
  return S_OK;
}
HRESULT CFbNodeFile::SetCreationTime(FILETIME time) {
  m_creation = time;
  return S_OK;
}
HRESULT CFbNodeFile::SetModificationTime(FILETIME time) {
  m_modification = time;
  return S_OK;
}
HRESULT CFbNodeFile::SetAccessTime(FILETIME time) {
  m_access = time;
  return S_OK;
}

HRESULT CFbNodeFolder::Create(IFbNode** out) {
  return fw::ComObject<CFbNodeFolder>::CreateInstance(IID_IFbNode, reinterpret_cast<void**>(out));
}

// Copies the whole subtree, each child through its own Clone. One child that cannot be cloned,
// such as a plain node, fails the entire copy.
HRESULT CFbNodeFolder::Clone(IFbNode** copy) {
  if (!copy) return E_POINTER;
  *copy = nullptr;
  fw::ComObject<CFbNodeFolder>* folder = nullptr;
  HRESULT hr = fw::ComObject<CFbNodeFolder>::CreateInstance(&folder);
  if (FAILED(hr)) return hr;
  fw::ComPtr<IFbNode> hold(static_cast<IFbNode*>(folder));
  CopyBaseInto(folder);
  if (m_children) {
    fw::ComPtr<IFbNodeList> copies;
    // This creates the copy's own list, so the Add calls below fill the new folder directly.
    hr = folder->GetChildren(&copies);
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < m_children->GetCount(); ++i) {
      fw::ComPtr<IFbNode> child;
      if (m_children->GetItem(i, &child) != S_OK) break;
      fw::ComPtr<IFbNode> childCopy;
      hr = child->Clone(&childCopy);
      if (FAILED(hr)) return hr;  // releasing `hold` drops the partial copy
      // The child's Clone gave it the original folder as parent; this moves it to the new one.
      childCopy->SetParent(folder);
      copies->Add(childCopy);
    }
  }
  *copy = hold.Detach();
  return S_OK;
}

// With a file of 100 bytes and a subfolder holding one of 50, the result is 150 when `recursive`
// is set and 100 when it is zero.
ULONGLONG CFbNodeFolder::GetTotalSize(DWORD recursive) {
  if (!m_children) return 0;
  ULONGLONG total = 0;
  for (DWORD i = 0; i < m_children->GetCount(); ++i) {
    fw::ComPtr<IFbNode> child;
    if (m_children->GetItem(i, &child) != S_OK) break;
    fw::ComPtr<IFbNodeFile> file;
    fw::ComPtr<IFbNodeFolder> folder;
    if (SUCCEEDED(file.QueryFrom(child, IID_IFbNodeFile))) {
      total += file->GetSize();
    } else if (recursive && SUCCEEDED(folder.QueryFrom(child, IID_IFbNodeFolder))) {
      total += folder->GetTotalSize(recursive);
    }
  }
  return total;
}

// The flags act independently: descending without FbCountFolders still counts files inside
// subfolders. For 2 files plus a subfolder of 3, files alone give 2, files with descend 5, and all
// three flags 6. Plain nodes are not counted.
DWORD CFbNodeFolder::GetItemCount(DWORD flags) {
  if (!m_children) return 0;
  DWORD count = 0;
  for (DWORD i = 0; i < m_children->GetCount(); ++i) {
    fw::ComPtr<IFbNode> child;
    if (m_children->GetItem(i, &child) != S_OK) break;
    DWORD type = child->GetType();
    if (type == FbNodeTypeFolder) {
      if (flags & FbCountFolders) ++count;
      fw::ComPtr<IFbNodeFolder> folder;
      if ((flags & FbCountDescend) && SUCCEEDED(folder.QueryFrom(child, IID_IFbNodeFolder))) {
        count += folder->GetItemCount(flags);
      }
    } else if (type == FbNodeTypeFile && (flags & FbCountFiles)) {
      ++count;
    }
  }
  return count;
}
