// Items and item lists: slots by raw index, children, properties, sorting,
// full paths (also after the parent folder was released), cloning, totals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fb_node.h"
#include "fb_node_list.h"
#include "win32fw/com_ptr.h"

namespace {

using fw::ComPtr;

// EXPECT_EQ records a failed Create but does not stop, so a null node would crash on the SetName
// below. The caller gets an owning pointer, and the node lives while that or another counted
// reference does.
ComPtr<IFbNode> Folder(const wchar_t* name) {
  ComPtr<IFbNode> node;
  EXPECT_EQ(CFbNodeFolder::Create(&node), S_OK);
  node->SetName(name);
  return node;
}

// The 64-bit time is split into the two FILETIME halves, so 300 becomes low 300 and high 0. Only
// the modification time is written; creation time keeps its initial zero, which a later check
// relies on.
ComPtr<IFbNode> File(const wchar_t* name, ULONGLONG size = 0, ULONGLONG modified = 0) {
  ComPtr<IFbNode> node;
  EXPECT_EQ(CFbNodeFile::Create(&node), S_OK);
  node->SetName(name);
  ComPtr<IFbNodeFile> file;
  EXPECT_EQ(file.QueryFrom(node, IID_IFbNodeFile), S_OK);
  file->SetSize(size);
  FILETIME t = {static_cast<DWORD>(modified), static_cast<DWORD>(modified >> 32)};
  file->SetModificationTime(t);
  return node;
}

// Items go in by Add in the order given, so the braces at a call site show the list's starting
// order.
ComPtr<IFbNodeList> List(const std::vector<ComPtr<IFbNode>>& items) {
  ComPtr<IFbNodeList> list;
  EXPECT_EQ(CFbNodeList::Create(&list), S_OK);
  for (const auto& item : items) list->Add(item);
  return list;
}

// Flattens a list to one comparable string, such as "a,b,c". The item pointer is declared inside
// the loop so each reference is dropped before the next GetItem.
std::wstring Names(IFbNodeList* list) {
  std::wstring out;
  for (DWORD i = 0; i < list->GetCount(); ++i) {
    ComPtr<IFbNode> item;
    list->GetItem(i, &item);
    wchar_t name[kFbMaxPath];
    item->GetName(name, kFbMaxPath);
    if (!out.empty()) out += L",";
    out += name;
  }
  return out;
}

// Reads the table pointer stored at the start of the object, takes entry number index and calls it
// with the object as explicit first argument. Entries 0 to 2 belong to IUnknown, so an interface's
// own methods start at 3. The cast switches off type checking: R and A must match the real
// signature, which is why callers spell the types out. Reordering methods in an interface breaks
// these calls while ordinary calls would still compile.
template <class R, class... A>
R CallSlot(IUnknown* object, int index, A... args) {
  using Fn = R(STDMETHODCALLTYPE*)(IUnknown*, A...);
  return reinterpret_cast<Fn>((*reinterpret_cast<void***>(object))[index])(object, args...);
}

TEST(NodeTest, NodeAndFileSlotsByRawIndex) {
  ComPtr<IFbNode> node = File(L"");
  IUnknown* o = node.Get();
  EXPECT_EQ((CallSlot<DWORD>(o, 3)), FbNodeTypeFile);
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*>(o, 11, L"song.mp3")), S_OK);
  wchar_t name[16];
  // A buffer of 5 takes 4 characters and the terminator, while the return value is the full length
  // of "song.mp3", 8, so a caller can detect truncation.
  EXPECT_EQ((CallSlot<DWORD, wchar_t*, DWORD>(o, 12, name, 5)), 8u);
  EXPECT_STREQ(name, L"song");
  EXPECT_EQ((CallSlot<DWORD, wchar_t*, DWORD>(o, 13, nullptr, 0)), 9u);  // "\song.mp3"
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*, LONG>(o, 14, L"n", -42)), S_OK);
  // The 7 is the fallback for a missing property; getting -42 shows the stored value wins.
  EXPECT_EQ((CallSlot<LONG, const wchar_t*, LONG>(o, 16, L"n", 7)), -42);
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*>(o, 18, L"n")), S_OK);
  // The first removal already took the property away, so a repeat reports S_FALSE rather than an
  // error.
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*>(o, 18, L"n")), S_FALSE);
  EXPECT_EQ((CallSlot<int, const wchar_t*>(o, 19, L"SONG.MP3")), 0);
  ComPtr<IFbNodeFile> file;
  ASSERT_EQ(file.QueryFrom(node, IID_IFbNodeFile), S_OK);
  IUnknown* f = file.Get();
  // The value needs more than 32 bits; a slot that cut it to a DWORD would give back 0x23456789.
  EXPECT_EQ((CallSlot<HRESULT, ULONGLONG>(f, 3, 0x123456789ULL)), S_OK);
  EXPECT_EQ((CallSlot<ULONGLONG>(f, 4)), 0x123456789ULL);
  EXPECT_EQ((CallSlot<HRESULT, DWORD>(f, 5, 0x21u)), S_OK);
  EXPECT_EQ((CallSlot<DWORD>(f, 6)), 0x21u);
  FILETIME t = {1, 2};
  EXPECT_EQ((CallSlot<HRESULT, FILETIME>(f, 9, t)), S_OK);
  EXPECT_EQ(file->GetModificationTime().dwHighDateTime, 2u);
  // Creation time must still be zero here, which proves slot 9 wrote the modification time and not
  // its neighbour.
  EXPECT_EQ(file->GetCreationTime().dwLowDateTime, 0u);
  ComPtr<IFbNodeFolder> notFolder;
  EXPECT_EQ(notFolder.QueryFrom(node, IID_IFbNodeFolder), E_NOINTERFACE);
}

TEST(NodeTest, PlainNodeCannotBeCloned) {
  fw::ComObject<CFbNode>* plain = nullptr;
  ASSERT_EQ(fw::ComObject<CFbNode>::CreateInstance(&plain), S_OK);
  ComPtr<IFbNode> node(static_cast<IFbNode*>(plain));
  EXPECT_EQ(node->GetType(), FbNodeTypePlain);
  // A non-null marker goes in so that the null check below proves Clone itself clears the output
  // when it fails.
  IFbNode* copy = reinterpret_cast<IFbNode*>(1);
  EXPECT_EQ(node->Clone(&copy), E_NOTIMPL);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(node->Clone(nullptr), E_POINTER);
}

TEST(NodeTest, PropertiesKeepTheirOrderAndCase) {
  ComPtr<IFbNode> node = Folder(L"f");
  node->SetProperty(L"b", L"1");
  node->SetProperty(L"a", L"2");
  // Setting an existing name replaces its value, so "b" reads back as "3". Names are
  // case-sensitive here, unlike item names: asking for "B" finds nothing.
  node->SetProperty(L"b", L"3");
  wchar_t value[8];
  EXPECT_EQ(node->GetProperty(L"b", value, 8), S_OK);
  EXPECT_STREQ(value, L"3");
  EXPECT_EQ(node->GetProperty(L"B", value, 8), S_FALSE);
  // The fallback applies only when the property is absent. Text that is present gets parsed:
  // "12abc" yields its leading 12, and "abc" yields 0 rather than the fallback 5.
  EXPECT_EQ(node->GetPropertyInt(L"missing", 99), 99);
  node->SetProperty(L"t", L"12abc");
  EXPECT_EQ(node->GetPropertyInt(L"t", 0), 12);
  node->SetProperty(L"x", L"abc");
  EXPECT_EQ(node->GetPropertyInt(L"x", 5), 0);
  // A null value deletes the property instead of storing an empty one, hence S_FALSE on the next
  // lookup.
  node->SetProperty(L"a", nullptr);
  EXPECT_EQ(node->GetProperty(L"a", nullptr, 0), S_FALSE);
  // The clone keeps the order: replacing "b" did not move it behind "a".
  ComPtr<IFbNode> copy;
  ASSERT_EQ(node->Clone(&copy), S_OK);
  EXPECT_EQ(copy->GetProperty(L"b", value, 8), S_OK);
  EXPECT_STREQ(value, L"3");
}

TEST(NodeTest, ChildrenAndParents) {
  ComPtr<IFbNode> root = Folder(L"root");
  ComPtr<IFbNode> child;
  // An unknown type is refused before the valid call below reuses the same output pointer.
  EXPECT_EQ(root->CreateChild(3, L"x", &child), E_INVALIDARG);
  // CreateChild links the new item to its parent but leaves the parent's list alone. Callers must
  // Add the item themselves, as the zero count below confirms.
  ASSERT_EQ(root->CreateChild(FbNodeTypeFile, L"c.txt", &child), S_OK);
  ComPtr<IFbNode> parent;
  EXPECT_EQ(child->GetParent(&parent), S_OK);
  EXPECT_EQ(parent.Get(), root.Get());
  ComPtr<IFbNodeList> children;
  ASSERT_EQ(root->GetChildren(&children), S_OK);
  EXPECT_EQ(children->GetCount(), 0u);  // CreateChild adds nothing
  // The pointer still held root from the call above; a node without a parent answers S_FALSE and
  // leaves it null.
  EXPECT_EQ(root->GetParent(&parent), S_FALSE);
  EXPECT_EQ(parent.Get(), nullptr);
  EXPECT_EQ(root->GetChildren(nullptr), E_POINTER);
}

TEST(NodeTest, FullPaths) {
  ComPtr<IFbNode> listing = Folder(L"");
  ComPtr<IFbNode> x;
  listing->CreateChild(FbNodeTypeFile, L"x", &x);
  // FullPath is called on the class rather than the interface, hence the casts. An unnamed root
  // adds no text of its own, so the path is just a backslash and the item name.
  EXPECT_EQ(static_cast<CFbNode*>(static_cast<IFbNode*>(x.Get()))->FullPath(), L"\\x");

  ComPtr<IFbNode> drive = Folder(L"E:");
  ComPtr<IFbNode> a, b;
  drive->CreateChild(FbNodeTypeFolder, L"a", &a);
  a->CreateChild(FbNodeTypeFile, L"b", &b);
  wchar_t path[kFbMaxPath];
  // The length excludes the terminator: "E:" is 2, "\a" is 2 and "\b" is 2, making 6. The drive
  // root gets no leading backslash.
  EXPECT_EQ(b->GetFullPath(path, kFbMaxPath), 6u);
  EXPECT_STREQ(path, L"E:\\a\\b");

  ComPtr<IFbNode> storage = Folder(L"\\Phone");
  ComPtr<IFbNode> empty, leaf;
  // The unnamed middle folder adds no segment, so no doubled separator appears before "f". The
  // root "\Phone" does get a backslash in front, unlike "E:", which gives the double one at the
  // start.
  storage->CreateChild(FbNodeTypeFolder, L"", &empty);
  empty->CreateChild(FbNodeTypeFile, L"f", &leaf);
  leaf->GetFullPath(path, kFbMaxPath);
  EXPECT_STREQ(path, L"\\\\Phone\\f");
}

TEST(NodeTest, ItemsOfAReleasedFolderStillGiveTheirPath) {
  ComPtr<IFbNodeList> children;
  {
    ComPtr<IFbNode> folder = Folder(L"");
    for (const wchar_t* n : {L"one", L"two"}) {
      ComPtr<IFbNode> child;
      folder->CreateChild(FbNodeTypeFile, n, &child);
      ComPtr<IFbNodeList> list;
      // GetChildren hands out the folder's own list, not a copy, so both rounds add to the same
      // one and index 1 is "two" afterwards.
      folder->GetChildren(&list);
      list->Add(child);
    }
    folder->GetChildren(&children);
  }  // the folder node is gone, its children live on in the list
  ComPtr<IFbNode> item;
  ASSERT_EQ(children->GetItem(1, &item), S_OK);
  wchar_t path[kFbMaxPath];
  item->GetFullPath(path, kFbMaxPath);
  EXPECT_STREQ(path, L"\\two");
  ComPtr<IFbNode> parent;
  // Children do not keep their parent alive. When the folder goes, its children's links are
  // cleared, so GetParent reports no parent instead of returning a dangling pointer.
  EXPECT_EQ(item->GetParent(&parent), S_FALSE);

  // A named chain: releasing the middle folder leaves the child whole.
  ComPtr<IFbNode> top = Folder(L"E:");
  ComPtr<IFbNode> leaf;
  {
    // This scoped pointer holds the only counted reference to the middle folder, since CreateChild
    // did not put it in top's list. Once it goes, leaf is cut off from "E:" as well and its path
    // shrinks from "E:\mid\leaf" to "\leaf".
    ComPtr<IFbNode> middle;
    top->CreateChild(FbNodeTypeFolder, L"mid", &middle);
    middle->CreateChild(FbNodeTypeFile, L"leaf", &leaf);
  }
  leaf->GetFullPath(path, kFbMaxPath);
  EXPECT_STREQ(path, L"\\leaf");
}

TEST(NodeTest, ParentLoopEndsTheWalk) {
  ComPtr<IFbNode> a = Folder(L"a");
  ComPtr<IFbNode> b = Folder(L"b");
  // Each node is now the other's parent, so a walk that looked only for a null parent would never
  // return. Just a non-zero length is expected, as the exact text of a looped path is not
  // promised.
  a->SetParent(b);
  b->SetParent(a);
  EXPECT_GT(a->GetFullPath(nullptr, 0), 0u);
  // Opens the loop again before the two nodes are released.
  a->SetParent(nullptr);
}

// The first argument of ForEachChild chooses whether to descend. A callback result of 0 stops the
// walk, which then returns 1; a completed walk returns 0.
TEST(NodeTest, ForEachChildWalksDepthFirstAndStops) {
  ComPtr<IFbNode> root = Folder(L"root");
  ComPtr<IFbNodeList> rootList;
  root->GetChildren(&rootList);
  ComPtr<IFbNode> sub = Folder(L"sub");
  ComPtr<IFbNodeList> subList;
  sub->GetChildren(&subList);
  subList->Add(File(L"deep"));
  rootList->Add(sub);
  rootList->Add(File(L"last"));
  struct Walk {
    std::wstring seen;
    std::wstring stopAt;
  } walk;
  // The lambda captures nothing so that it converts to a plain function pointer; its state travels
  // through context. The name is recorded before the stop check, so the stopping item shows up in
  // seen.
  auto callback = [](IFbNode* item, void* context) -> DWORD {
    Walk* w = static_cast<Walk*>(context);
    wchar_t name[kFbMaxPath];
    item->GetName(name, kFbMaxPath);
    w->seen += name;
    w->seen += L";";
    return w->stopAt == name ? 0 : 1;
  };
  EXPECT_EQ(root->ForEachChild(1, callback, &walk), 0u);
  EXPECT_EQ(walk.seen, L"sub;deep;last;");
  walk.seen.clear();
  EXPECT_EQ(root->ForEachChild(0, callback, &walk), 0u);
  EXPECT_EQ(walk.seen, L"sub;last;");
  walk.seen.clear();
  // Stopping inside "sub" must end the outer walk too, so "last" is not visited.
  walk.stopAt = L"deep";
  EXPECT_EQ(root->ForEachChild(1, callback, &walk), 1u);
  EXPECT_EQ(walk.seen, L"sub;deep;");
  // An item that cannot have children counts as a completed walk, not as a stopped one.
  EXPECT_EQ(File(L"lonely")->ForEachChild(1, callback, &walk), 0u);
}

TEST(NodeTest, TotalsAndCounts) {
  ComPtr<IFbNode> root = Folder(L"root");
  ComPtr<IFbNodeList> list;
  root->GetChildren(&list);
  ComPtr<IFbNode> sub = Folder(L"sub");
  ComPtr<IFbNodeList> subList;
  sub->GetChildren(&subList);
  subList->Add(File(L"s1", 1000));
  subList->Add(Folder(L"subsub"));
  list->Add(File(L"a", 10));
  list->Add(File(L"b", 5));
  list->Add(sub);
  ComPtr<IFbNodeFolder> folder;
  ASSERT_EQ(folder.QueryFrom(root, IID_IFbNodeFolder), S_OK);
  // Without descending, 10 + 5 = 15; descending adds the 1000 of s1 for 1015.
  EXPECT_EQ(folder->GetTotalSize(0), 15u);
  EXPECT_EQ(folder->GetTotalSize(1), 1015u);
  EXPECT_EQ(folder->GetItemCount(FbCountFiles), 2u);
  EXPECT_EQ(folder->GetItemCount(FbCountFolders), 1u);
  // Descending finds the files a, b, s1 and the folders sub, subsub, so 5 together and 3 for files
  // alone.
  EXPECT_EQ(folder->GetItemCount(FbCountFiles | FbCountFolders | FbCountDescend), 5u);
  EXPECT_EQ(folder->GetItemCount(FbCountFiles | FbCountDescend), 3u);
  ComPtr<IFbNodeFolder> empty;
  // The temporary folder dies at the end of this statement; the queried interface keeps the node
  // alive.
  empty.QueryFrom(Folder(L"e"), IID_IFbNodeFolder);
  EXPECT_EQ(empty->GetTotalSize(1), 0u);
}

TEST(NodeTest, CloneCopiesTheTreeOrFailsWhole) {
  ComPtr<IFbNode> root = Folder(L"root");
  ComPtr<IFbNodeList> list;
  root->GetChildren(&list);
  ComPtr<IFbNode> sub = Folder(L"sub");
  list->Add(File(L"f", 77, 5));
  list->Add(sub);
  ComPtr<IFbNode> copy;
  ASSERT_EQ(root->Clone(&copy), S_OK);
  ComPtr<IFbNodeList> copies;
  copy->GetChildren(&copies);
  EXPECT_EQ(Names(copies), L"f,sub");
  ComPtr<IFbNode> copiedFile;
  copies->GetItem(0, &copiedFile);
  ComPtr<IFbNode> parent;
  copiedFile->GetParent(&parent);
  // Copied children must point at the copied folder, not at the original root.
  EXPECT_EQ(parent.Get(), copy.Get());
  ComPtr<IFbNodeFile> file;
  file.QueryFrom(copiedFile, IID_IFbNodeFile);
  EXPECT_EQ(file->GetSize(), 77u);

  // A grandchild that cannot be cloned fails the whole copy, leaving nothing.
  fw::ComObject<CFbNode>* plain = nullptr;
  fw::ComObject<CFbNode>::CreateInstance(&plain);
  ComPtr<IFbNodeList> subList;
  sub->GetChildren(&subList);
  subList->Add(static_cast<IFbNode*>(plain));
  // Counted after all the setup objects exist, so any rise would come from partial copies that the
  // failed Clone did not release.
  LONG before = fw::LiveObjectCount();
  ComPtr<IFbNode> failed;
  EXPECT_EQ(root->Clone(&failed), E_NOTIMPL);
  EXPECT_EQ(failed.Get(), nullptr);
  EXPECT_EQ(fw::LiveObjectCount(), before);
}

TEST(NodeListTest, ListOperations) {
  ComPtr<IFbNode> a = File(L"a"), b = File(L"b"), c = Folder(L"c");
  ComPtr<IFbNodeList> list = List({a, b});
  EXPECT_EQ(list->Add(nullptr), E_INVALIDARG);
  EXPECT_EQ(list->InsertAt(0, c), S_OK);
  // An index past the end appends, and one item may appear twice in a list.
  EXPECT_EQ(list->InsertAt(99, c), S_OK);
  EXPECT_EQ(Names(list), L"c,a,b,c");
  // Removes the first match only: "c,a,b,c" becomes "a,b,c".
  EXPECT_EQ(list->Remove(c), S_OK);
  EXPECT_EQ(Names(list), L"a,b,c");
  ComPtr<IFbNode> stranger = File(L"s");
  EXPECT_EQ(list->Remove(stranger), E_INVALIDARG);
  ComPtr<IFbNode> item;
  EXPECT_EQ(list->GetItem(3, &item), E_INVALIDARG);
  EXPECT_EQ(item.Get(), nullptr);
  EXPECT_EQ(list->GetItem(0, nullptr), E_POINTER);
  ComPtr<IFbNodeList> copy;
  ASSERT_EQ(list->Clone(&copy), S_OK);
  EXPECT_EQ(Names(copy), L"a,b,c");
  EXPECT_EQ(list->Clone(nullptr), E_POINTER);
  // Type 0 matches items of either type, and names are compared without regard to case. Passing
  // null for the output, as below, just asks whether a match exists.
  EXPECT_EQ(list->Find(0, L"C", &item), S_OK);
  EXPECT_EQ(item.Get(), c.Get());
  EXPECT_EQ(list->Find(FbNodeTypeFile, L"c", nullptr), S_FALSE);
  EXPECT_EQ(list->Find(FbNodeTypeFolder, L"c", nullptr), S_OK);
  list->Clear();
  EXPECT_EQ(list->GetCount(), 0u);
  // The clone has its own item array, so clearing the original leaves its three entries.
  EXPECT_EQ(copy->GetCount(), 3u);
}

// The expected order is checked for refused keys too, so those rows carry the starting order: a
// rejected Sort must not move anything.
struct SortCase {
  const char* label;
  DWORD key;
  DWORD ascending;
  const wchar_t* expected;
  HRESULT result;
};

class NodeListSortTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(NodeListSortTest, SortsByKeyWithFoldersFirst) {
  const SortCase& c = GetParam();
  // name, size, time: sizes and times disagree with the names on purpose.
  ComPtr<IFbNodeList> list = List({File(L"b", 5, 300), Folder(L"z"), File(L"a", 9, 100), File(L"c", 5, 200),
                                   Folder(L"y"), File(L"d", 1, 100)});
  EXPECT_EQ(list->Sort(c.key, c.ascending), c.result) << c.label;
  EXPECT_EQ(Names(list), c.expected) << c.label;
}

// Key 1 is name, 2 is size and 5 is modification time. For size up, the folders y,z come first,
// then d (1), the tie b,c (5) and a (9). Descending is the exact mirror, so ties run backwards and
// folders end up last.
INSTANTIATE_TEST_SUITE_P(
    Keys, NodeListSortTest,
    ::testing::Values(SortCase{"name up", 1, 1, L"y,z,a,b,c,d", S_OK}, SortCase{"name down", 1, 0, L"d,c,b,a,z,y", S_OK},
                      SortCase{"size up, ties by name", 2, 1, L"y,z,d,b,c,a", S_OK},
                      SortCase{"size down", 2, 0, L"a,c,b,d,z,y", S_OK},
                      SortCase{"time up, ties by name", 5, 1, L"y,z,a,d,c,b", S_OK},
                      SortCase{"time down", 5, 0, L"b,c,d,a,z,y", S_OK},
                      SortCase{"none keeps the order", 0, 0, L"b,z,a,c,y,d", S_OK},
                      SortCase{"key 3 refused", 3, 1, L"b,z,a,c,y,d", E_INVALIDARG},
                      SortCase{"key 4 refused", 4, 0, L"b,z,a,c,y,d", E_INVALIDARG},
                      SortCase{"key 6 refused", 6, 1, L"b,z,a,c,y,d", E_INVALIDARG}));

TEST(NodeListTest, SortIsSkippedWhenKeyAndFlagAreUnchanged) {
  ComPtr<IFbNodeList> list = List({File(L"b", 2), File(L"a", 2)});
  EXPECT_EQ(list->Sort(2, 1), S_OK);
  EXPECT_EQ(Names(list), L"a,b");
  // Add does not forget the remembered key and flag, so the same Sort call returns S_OK yet leaves
  // "small" at the end. Code that adds items cannot count on repeating its last sort.
  list->Add(File(L"small", 1));
  EXPECT_EQ(list->Sort(2, 1), S_OK);
  EXPECT_EQ(Names(list), L"a,b,small");
  // Key 0 records ascending 1 whatever was asked, so (2,1) sorts again after it.
  EXPECT_EQ(list->Sort(0, 0), S_OK);
  EXPECT_EQ(list->Sort(2, 1), S_OK);
  EXPECT_EQ(Names(list), L"small,a,b");
}

TEST(NodeListTest, EdgeCaseOfTheFoldersFirstRule) {
  ComPtr<IFbNodeList> list = List({File(L"b"), Folder(L"z"), File(L"a")});
  list->Sort(1, 1);
  EXPECT_EQ(Names(list), L"z,a,b");
  list->Sort(1, 0);
  EXPECT_EQ(Names(list), L"b,a,z");
}

TEST(NodeListTest, ThousandEqualItemsSortDescending) {
  std::vector<ComPtr<IFbNode>> items;
  for (int i = 0; i < 1000; ++i) items.push_back(File(L"same", 42, 7));
  for (int i = 0; i < 20; ++i) items.push_back(Folder(L"same"));
  ComPtr<IFbNodeList> list = List(items);
  // Each call differs from the one before in key or flag, so none is skipped as unchanged. With so
  // many ties, a comparison that claims an item precedes its equal would break the ordering rules
  // a sort depends on.
  for (DWORD key : {1u, 2u, 5u}) {
    EXPECT_EQ(list->Sort(key, 0), S_OK);
    EXPECT_EQ(list->Sort(key, 1), S_OK);
  }
  EXPECT_EQ(list->Sort(1, 0), S_OK);
  ASSERT_EQ(list->GetCount(), 1020u);
  ComPtr<IFbNode> last;
  list->GetItem(1019, &last);
  // Descending puts the 20 folders after the 1000 files, so index 1019, the last, must be a
  // folder.
  EXPECT_EQ(last->GetType(), FbNodeTypeFolder);
}

}  // namespace

namespace {

TEST(NodeListTest, ListSlotsByRawIndex) {
  ComPtr<IFbNodeList> list;
  ASSERT_EQ(CFbNodeList::Create(&list), S_OK);
  IUnknown* o = list.Get();
  ComPtr<IFbNode> b = File(L"b", 2), a = File(L"a", 1);
  EXPECT_EQ((CallSlot<HRESULT, IFbNode*>(o, 5, b.Get())), S_OK);
  // The explicit IFbNode* lets nullptr convert to the pointer type the slot takes.
  EXPECT_EQ((CallSlot<HRESULT, IFbNode*>(o, 5, nullptr)), E_INVALIDARG);
  EXPECT_EQ((CallSlot<HRESULT, DWORD, IFbNode*>(o, 6, 0u, a.Get())), S_OK);
  EXPECT_EQ((CallSlot<HRESULT, DWORD, IFbNode*>(o, 6, 0u, nullptr)), E_INVALIDARG);
  EXPECT_EQ((CallSlot<DWORD>(o, 4)), 2u);
  IFbNode* item = nullptr;
  EXPECT_EQ((CallSlot<HRESULT, DWORD, IFbNode**>(o, 9, 0u, &item)), S_OK);
  EXPECT_EQ(item, a.Get());
  // GetItem returned a counted reference into a raw pointer, so it must be released by hand.
  item->Release();
  // Slot 10 takes a from and a to index: moving entry 1 to 0 turns "a,b" into "b,a". With two
  // entries, index 3 below is out of range.
  EXPECT_EQ((CallSlot<HRESULT, DWORD, DWORD>(o, 10, 1u, 0u)), S_OK);
  EXPECT_EQ(Names(list), L"b,a");
  EXPECT_EQ((CallSlot<HRESULT, DWORD, DWORD>(o, 10, 3u, 1u)), E_INVALIDARG);
  EXPECT_EQ((CallSlot<HRESULT, DWORD, const wchar_t*, IFbNode**>(o, 11, 0u, L"A", nullptr)), S_OK);
  IFbNodeList* copy = nullptr;
  EXPECT_EQ((CallSlot<HRESULT, IFbNodeList**>(o, 8, &copy)), S_OK);
  EXPECT_EQ(copy->GetCount(), 2u);
  copy->Release();
  EXPECT_EQ((CallSlot<HRESULT, IFbNode*>(o, 7, a.Get())), S_OK);
  EXPECT_EQ((CallSlot<HRESULT>(o, 3)), S_OK);
  EXPECT_EQ(list->GetCount(), 0u);
}

TEST(NodeTest, RemainingNodeAndFolderSlotsByRawIndex) {
  ComPtr<IFbNode> folder = Folder(L"dir");
  IUnknown* o = folder.Get();
  EXPECT_EQ((CallSlot<DWORD>(o, 3)), FbNodeTypeFolder);
  IFbNode* child = nullptr;
  EXPECT_EQ((CallSlot<HRESULT, DWORD, const wchar_t*, IFbNode**>(o, 6, 2u, L"f", &child)), S_OK);
  ComPtr<IFbNode> held;
  // Attach takes over the reference that CreateChild returned without adding another, so child
  // needs no Release of its own.
  held.Attach(child);
  IFbNode* parent = nullptr;
  EXPECT_EQ((CallSlot<HRESULT, IFbNode**>(held.Get(), 5, &parent)), S_OK);
  EXPECT_EQ(parent, folder.Get());
  parent->Release();
  // A null parent detaches the item; the lookup below then returns S_FALSE and there is nothing to
  // release.
  EXPECT_EQ((CallSlot<HRESULT, IFbNode*>(held.Get(), 4, nullptr)), S_OK);
  EXPECT_EQ((CallSlot<HRESULT, IFbNode**>(held.Get(), 5, &parent)), S_FALSE);
  ComPtr<IFbNodeList> list = List({held});
  EXPECT_EQ((CallSlot<HRESULT, IFbNodeList*>(o, 7, list.Get())), S_OK);
  IFbNodeList* children = nullptr;
  EXPECT_EQ((CallSlot<HRESULT, IFbNodeList**>(o, 8, &children)), S_OK);
  // The folder adopts the very list it was given instead of copying it, so later changes through
  // either pointer are shared.
  EXPECT_EQ(children, list.Get());
  children->Release();
  auto stop = [](IFbNode*, void*) -> DWORD { return 0; };
  // The callback returns 0 on the single child, so the walk reports 1 for stopped.
  EXPECT_EQ((CallSlot<DWORD, DWORD, FbNodeCallback, void*>(o, 9, 0u, stop, nullptr)), 1u);
  IFbNode* copy = nullptr;
  EXPECT_EQ((CallSlot<HRESULT, IFbNode**>(o, 10, &copy)), S_OK);
  copy->Release();
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*, const wchar_t*>(o, 15, L"k", L"v")), S_OK);
  wchar_t value[4];
  EXPECT_EQ((CallSlot<HRESULT, const wchar_t*, wchar_t*, DWORD>(o, 17, L"k", value, 4)), S_OK);
  EXPECT_STREQ(value, L"v");
  ComPtr<IFbNodeFolder> asFolder;
  ASSERT_EQ(asFolder.QueryFrom(folder, IID_IFbNodeFolder), S_OK);
  ComPtr<IFbNodeFile> file;
  file.QueryFrom(held, IID_IFbNodeFile);
  file->SetSize(33);
  // The size was set after the list was attached; the total still sees 33 because it is summed
  // from the live child.
  EXPECT_EQ((CallSlot<ULONGLONG, DWORD>(asFolder.Get(), 3, 0u)), 33u);
  EXPECT_EQ((CallSlot<DWORD, DWORD>(asFolder.Get(), 4, static_cast<DWORD>(FbCountFiles))), 1u);
  // The remaining file slots: times.
  FILETIME t = {7, 8};
  IUnknown* f = file.Get();
  EXPECT_EQ((CallSlot<HRESULT, FILETIME>(f, 7, t)), S_OK);
  EXPECT_EQ((CallSlot<FILETIME>(f, 8)).dwLowDateTime, 7u);
  // Slot 10 still reads zero after slot 7 was set, so the times are stored separately.
  EXPECT_EQ((CallSlot<FILETIME>(f, 10)).dwLowDateTime, 0u);
  EXPECT_EQ((CallSlot<HRESULT, FILETIME>(f, 11, t)), S_OK);
  EXPECT_EQ((CallSlot<FILETIME>(f, 12)).dwHighDateTime, 8u);
}

}  // namespace
