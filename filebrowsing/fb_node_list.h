// A list of items holding one reference on each, with sorting.
#pragma once

#include <vector>

#include "fb_interfaces.h"
#include "win32fw/com_object.h"
#include "win32fw/com_ptr.h"

// References are counted by hand, so a new method that stores or drops an entry must pair it with
// AddRef or Release. The methods take no lock of their own.
class CFbNodeList : public fw::ComObjectRoot, public IFbNodeList {
 public:
  FW_BEGIN_INTERFACE_MAP(CFbNodeList)
  FW_INTERFACE_ENTRY_IID(IID_IFbNodeList, IFbNodeList)
  FW_END_INTERFACE_MAP()

  static HRESULT Create(IFbNodeList** out);
  ~CFbNodeList();

  HRESULT STDMETHODCALLTYPE Clear() override;
  DWORD STDMETHODCALLTYPE GetCount() override { return static_cast<DWORD>(m_items.size()); }
  HRESULT STDMETHODCALLTYPE Add(IFbNode* item) override;
  HRESULT STDMETHODCALLTYPE InsertAt(DWORD index, IFbNode* item) override;
  HRESULT STDMETHODCALLTYPE Remove(IFbNode* item) override;
  HRESULT STDMETHODCALLTYPE Clone(IFbNodeList** copy) override;
  HRESULT STDMETHODCALLTYPE GetItem(DWORD index, IFbNode** item) override;
  HRESULT STDMETHODCALLTYPE Sort(DWORD key, DWORD ascending) override;
  HRESULT STDMETHODCALLTYPE Find(DWORD type, const wchar_t* name, IFbNode** item) override;

 private:
  // Plain pointers, each standing for one reference; overwriting an entry does not release it.
  std::vector<IFbNode*> m_items;
  // Key and direction of the last completed sort, which Sort compares with the new request first.
  DWORD m_sortKey = FbSortNone;
  DWORD m_sortAscending = 1;
};
