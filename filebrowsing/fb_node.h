// Item objects of a folder listing: folders and files with names, a property
// store, a child list and a back pointer to their parent.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fb_interfaces.h"
#include "win32fw/com_object.h"
#include "win32fw/com_ptr.h"

// Copies `text` into `buffer` cut to `capacity` characters including the
// terminating zero; nothing when the buffer is null or the capacity is 0.
void FbCopyText(wchar_t* buffer, size_t capacity, const std::wstring& text);

// Common part of both item kinds. Used alone only as the plain node (type 0).
//
// The parent pointer holds no reference (a parent holds its child list, which
// holds the child). So that no item ever reads a parent that is gone, every
// item knows the items whose parent it is and clears their pointers when it
// is destroyed.
class CFbNode : public fw::ComObjectRoot, public IFbNode {
 public:
  FW_BEGIN_INTERFACE_MAP(CFbNode)
  FW_INTERFACE_ENTRY_IID(IID_IFbNode, IFbNode)
  FW_END_INTERFACE_MAP()

  CFbNode() = default;
  virtual ~CFbNode();

  // IFbNode
  DWORD STDMETHODCALLTYPE GetType() override { return NodeType(); }
  HRESULT STDMETHODCALLTYPE SetParent(IFbNode* parent) override;
  HRESULT STDMETHODCALLTYPE GetParent(IFbNode** parent) override;
  HRESULT STDMETHODCALLTYPE CreateChild(DWORD type, const wchar_t* name, IFbNode** child) override;
  HRESULT STDMETHODCALLTYPE SetChildren(IFbNodeList* children) override;
  HRESULT STDMETHODCALLTYPE GetChildren(IFbNodeList** children) override;
  DWORD STDMETHODCALLTYPE ForEachChild(DWORD recursive, FbNodeCallback callback, void* context) override;
  HRESULT STDMETHODCALLTYPE Clone(IFbNode** copy) override;
  HRESULT STDMETHODCALLTYPE SetName(const wchar_t* name) override;
  DWORD STDMETHODCALLTYPE GetName(wchar_t* buffer, DWORD capacity) override;
  DWORD STDMETHODCALLTYPE GetFullPath(wchar_t* buffer, DWORD capacity) override;
  HRESULT STDMETHODCALLTYPE SetPropertyInt(const wchar_t* name, LONG value) override;
  HRESULT STDMETHODCALLTYPE SetProperty(const wchar_t* name, const wchar_t* value) override;
  LONG STDMETHODCALLTYPE GetPropertyInt(const wchar_t* name, LONG defaultValue) override;
  HRESULT STDMETHODCALLTYPE GetProperty(const wchar_t* name, wchar_t* buffer, DWORD capacity) override;
  HRESULT STDMETHODCALLTYPE RemoveProperty(const wchar_t* name) override;
  int STDMETHODCALLTYPE CompareName(const wchar_t* name) override;

  const std::wstring& Name() const { return m_name; }
  // The full path as GetFullPath builds it.
  std::wstring FullPath();

  // Longest parent chain GetFullPath follows (also ends a chain that loops).
  static const size_t kMaxDepth = 4096;

 protected:
  virtual DWORD NodeType() const { return FbNodeTypePlain; }
  // Copies parent, name and properties into `copy`.
  void CopyBaseInto(CFbNode* copy);

  IFbNode* m_parent = nullptr;
  std::vector<CFbNode*> m_dependents;  // items whose parent is this item
  fw::ComPtr<IFbNodeList> m_children;
  std::wstring m_name;
  std::vector<std::pair<std::wstring, std::wstring>> m_properties;

 private:
  void Attach(CFbNode* dependent);
  void Detach(CFbNode* dependent);
};

class CFbNodeFile : public CFbNode, public IFbNodeFile {
 public:
  FW_BEGIN_INTERFACE_MAP(CFbNodeFile)
  FW_INTERFACE_ENTRY_IID(IID_IFbNode, IFbNode)
  FW_INTERFACE_ENTRY_IID(IID_IFbNodeFile, IFbNodeFile)
  FW_END_INTERFACE_MAP()

  static HRESULT Create(IFbNode** out);

  HRESULT STDMETHODCALLTYPE Clone(IFbNode** copy) override;

  // IFbNodeFile
  HRESULT STDMETHODCALLTYPE SetSize(ULONGLONG size) override;
  ULONGLONG STDMETHODCALLTYPE GetSize() override { return m_size; }
  HRESULT STDMETHODCALLTYPE SetAttributes(DWORD attributes) override;
  DWORD STDMETHODCALLTYPE GetAttributes() override { return m_attributes; }
  HRESULT STDMETHODCALLTYPE SetCreationTime(FILETIME time) override;
  FILETIME STDMETHODCALLTYPE GetCreationTime() override { return m_creation; }
  HRESULT STDMETHODCALLTYPE SetModificationTime(FILETIME time) override;
  FILETIME STDMETHODCALLTYPE GetModificationTime() override { return m_modification; }
  HRESULT STDMETHODCALLTYPE SetAccessTime(FILETIME time) override;
  FILETIME STDMETHODCALLTYPE GetAccessTime() override { return m_access; }

 protected:
  DWORD NodeType() const override { return FbNodeTypeFile; }

 private:
  ULONGLONG m_size = 0;
  DWORD m_attributes = 0;
  FILETIME m_creation = {0, 0};
  FILETIME m_modification = {0, 0};
  FILETIME m_access = {0, 0};
};

class CFbNodeFolder : public CFbNode, public IFbNodeFolder {
 public:
  FW_BEGIN_INTERFACE_MAP(CFbNodeFolder)
  FW_INTERFACE_ENTRY_IID(IID_IFbNode, IFbNode)
  FW_INTERFACE_ENTRY_IID(IID_IFbNodeFolder, IFbNodeFolder)
  FW_END_INTERFACE_MAP()

  static HRESULT Create(IFbNode** out);

  HRESULT STDMETHODCALLTYPE Clone(IFbNode** copy) override;

  // IFbNodeFolder
  ULONGLONG STDMETHODCALLTYPE GetTotalSize(DWORD recursive) override;
  DWORD STDMETHODCALLTYPE GetItemCount(DWORD flags) override;

 protected:
  DWORD NodeType() const override { return FbNodeTypeFolder; }
};
