#include "code_filter_writer.h"

#include <string.h>

#include <algorithm>
#include <string>

#include <zlib.h>

#include "byte_order.h"
#include "section_writer.h"

namespace code_filter_writer {

namespace {

using kvgen::Op;
using kvgen::put_bytes;
using kvgen::put_signed;
using kvgen::put_u16;
using kvgen::put_u32;
using kvgen::put_u8;
using kvgen::put_varint;

// ---- ELF32 images -----------------------------------------------------------

constexpr uint32_t kMachineArm = 40;
constexpr uint32_t kLoad = 1;         // p_type
constexpr uint32_t kSymbolTable = 2;  // sh_type
constexpr uint32_t kNoBits = 8;       // sh_type
constexpr uint32_t kAlloc = 0x2;      // sh_flags
constexpr uint32_t kExecute = 0x4;    // sh_flags

struct Section {
  uint32_t type, flags, offset, size, link;
};
struct Segment {
  uint32_t offset, address, memory_size, file_size, flags;
};
constexpr uint32_t kSegmentExecute = 0x1;  // p_flags
// The fewest words of addresses in a row taken as a table of pointers in
// code without section headers.
constexpr uint32_t kPointerRun = 8;
// Ranges of one kind this close are joined.
constexpr uint64_t kJoinedGap = 16;
// The largest NEW the filter is written for: its walk and the writing of
// the filtered delta cost about as much again as the plain delta.
constexpr size_t kLargest = 16u << 20;

struct Elf {
  std::vector<Section> sections;
  std::vector<Segment> segments;
  uint32_t entry = 0;
};

// The section and program headers of an ELF32 little-endian ARM image,
// each checked to lie inside the image; false when it is no such image.
bool read_elf(const Bytes& image, Elf* out) {
  const size_t size = image.size();
  const uint8_t* p = image.data();
  if (size < 52 ||
      memcmp(p,
             "\x7F"
             "ELF",
             4) != 0 ||
      p[4] != 1 || p[5] != 1 || ua_load_u16_le(p + 18) != kMachineArm)
    return false;
  const uint64_t phoff = ua_load_u32_le(p + 28), shoff = ua_load_u32_le(p + 32);
  const uint64_t phentsize = ua_load_u16_le(p + 42), phnum = ua_load_u16_le(p + 44), shentsize = ua_load_u16_le(p + 46),
                 shnum = ua_load_u16_le(p + 48);
  if (phnum && (phentsize < 32 || phoff + phentsize * phnum > size)) return false;
  // An image cut behind its segments (the loadable part alone) has no
  // section headers: its segments then say what is code.
  // (A cut image padded to its partition holds no headers where they were:
  // a table whose first entry is not the null one is no table.)
  bool sections = shnum && shentsize >= 40 && shoff + shentsize * shnum <= size;
  for (uint64_t i = 0; sections && i < 40; ++i) sections = p[shoff + i] == 0;
  out->entry = ua_load_u32_le(p + 24);
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint8_t* h = p + phoff + i * phentsize;
    if (ua_load_u32_le(h) != kLoad || ua_load_u32_le(h + 20) == 0) continue;
    const uint64_t offset = ua_load_u32_le(h + 4), filesz = ua_load_u32_le(h + 16);
    if (offset + filesz > size) return false;
    out->segments.push_back({ua_load_u32_le(h + 4), ua_load_u32_le(h + 8), ua_load_u32_le(h + 20),
                             static_cast<uint32_t>(filesz), ua_load_u32_le(h + 24)});
  }
  for (uint64_t i = 0; sections && i < shnum; ++i) {
    const uint8_t* h = p + shoff + i * shentsize;
    Section s = {ua_load_u32_le(h + 4), ua_load_u32_le(h + 8), ua_load_u32_le(h + 16), ua_load_u32_le(h + 20),
                 ua_load_u32_le(h + 24)};
    if (s.type != kNoBits && static_cast<uint64_t>(s.offset) + s.size > size) {
      // A section past the image's end: the sections say nothing.
      out->sections.clear();
      break;
    }
    out->sections.push_back(s);
  }
  return true;
}

// Whether the symbol tables mark Thumb code in section `index`: a mapping
// symbol "$t" or a function whose address has bit 0 set.
bool holds_thumb(const Bytes& image, const Elf& elf, uint32_t index) {
  for (const Section& table : elf.sections) {
    if (table.type != kSymbolTable || table.link >= elf.sections.size()) continue;
    const Section& names = elf.sections[table.link];
    for (uint64_t at = table.offset; at + 16 <= static_cast<uint64_t>(table.offset) + table.size; at += 16) {
      const uint8_t* sym = image.data() + at;
      if (ua_load_u16_le(sym + 14) != index) continue;
      const uint32_t value = ua_load_u32_le(sym + 4), name = ua_load_u32_le(sym);
      if ((sym[12] & 0xF) == 2 && (value & 1)) return true;
      // "$t", alone or with a suffix after a dot.
      const uint64_t name_at = static_cast<uint64_t>(names.offset) + name;
      if (name + 2ull <= names.size && name_at + 2 <= image.size() && image[name_at] == '$' &&
          image[name_at + 1] == 't' &&
          (name + 2ull == names.size || name_at + 2 == image.size() || image[name_at + 2] == 0 ||
           image[name_at + 2] == '.'))
        return true;
    }
  }
  return false;
}

// Sorted ranges that do not overlap: a range that overlaps the one before
// it is left out.
template <class T, class Start, class End>
std::vector<T> disjoint(std::vector<T> v, Start key_start, End key_end) {
  std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key_start(a) < key_start(b); });
  std::vector<T> out;
  for (const T& x : v)
    if (out.empty() || key_start(x) >= key_end(out.back())) out.push_back(x);
  return out;
}

}  // namespace

bool arm_layout(const Bytes& old_image, const Bytes& new_image, Layout* out) {
  Elf old_elf, new_elf;
  if (!read_elf(old_image, &old_elf) || !read_elf(new_image, &new_elf)) return false;
  *out = Layout();
  struct Piece {
    uint64_t start, end;
    uint8_t kind;
  };
  std::vector<Piece> pieces;
  bool code = false;
  for (uint32_t i = 0; i < new_elf.sections.size(); ++i) {
    const Section& s = new_elf.sections[i];
    if (s.size == 0 || s.type == kNoBits) continue;
    uint8_t kind = kNothing;
    if (s.flags & kAlloc) {
      kind = kPointerWords;
      if (s.flags & kExecute) kind = holds_thumb(new_image, new_elf, i) ? kNothing : kArmCode;
    } else if (s.type == kSymbolTable) {
      kind = kPointerWords;  // symbol values are addresses
    }
    if (kind == kNothing) continue;
    code = code || kind == kArmCode;
    pieces.push_back({s.offset, static_cast<uint64_t>(s.offset) + s.size, kind});
  }
  if (new_elf.sections.empty() && !(new_elf.entry & 1)) {
    // No section headers: the executable segments' file bytes are taken as
    // ARM code (their data and literal pools are told apart by the
    // decisions); an entry with bit 0 set starts Thumb code, which this
    // writer does not rewrite.
    // Tables of addresses in them (runs of at least kPointerRun aligned
    // words that each point into a segment) are pointer words: the ARM scan
    // would take them for instructions.
    const auto address = [&new_elf](uint32_t v) {
      for (const Segment& g : new_elf.segments)
        if (v >= g.address && v - g.address < g.memory_size) return true;
      return false;
    };
    for (const Segment& s : new_elf.segments) {
      if (!(s.flags & kSegmentExecute) || !s.file_size) continue;
      code = true;
      uint64_t from = s.offset;
      const uint64_t end = static_cast<uint64_t>(s.offset) + s.file_size;
      for (uint64_t o = (s.offset + 3ull) & ~3ull; o + 4 <= end;) {
        uint64_t run = o;
        while (run + 4 <= end && address(ua_load_u32_le(&new_image[run]))) run += 4;
        if (run - o >= 4ull * kPointerRun) {
          if (o > from) pieces.push_back({from, o, kArmCode});
          pieces.push_back({o, run, kPointerWords});
          from = run;
        }
        o = run > o ? run : o + 4;
      }
      if (end > from) pieces.push_back({from, end, kArmCode});
    }
  }
  if (!code) return false;
  pieces = disjoint(
      pieces, [](const Piece& p) { return p.start; }, [](const Piece& p) { return p.end; });
  // Neighbours of one kind with no more than alignment between them are one
  // range (each range costs its start and kind in the delta).
  std::vector<Piece> joined;
  for (const Piece& p : pieces)
    if (!joined.empty() && joined.back().kind == p.kind && p.start - joined.back().end < kJoinedGap)
      joined.back().end = p.end;
    else
      joined.push_back(p);
  pieces = joined;
  out->kinds.push_back({0, kNothing});
  for (const Piece& p : pieces) {
    if (out->kinds.back().start == p.start) out->kinds.pop_back();
    if (out->kinds.empty() || out->kinds.back().kind != p.kind)
      out->kinds.push_back({static_cast<uint32_t>(p.start), p.kind});
    if (p.end < new_image.size()) out->kinds.push_back({static_cast<uint32_t>(p.end), kNothing});
  }
  // Merge neighbours of one kind.
  std::vector<KindRange> merged;
  for (const KindRange& k : out->kinds)
    if (merged.empty() || merged.back().kind != k.kind) merged.push_back(k);
  out->kinds = merged;

  for (const Segment& s : old_elf.segments)
    if (static_cast<uint64_t>(s.address) + s.memory_size <= 0xFFFFFFFFull)
      out->old_side.push_back({s.address, s.address + s.memory_size, static_cast<int32_t>(s.offset - s.address)});
  for (const Segment& s : new_elf.segments)
    if (static_cast<uint64_t>(s.offset) + s.memory_size <= 0xFFFFFFFFull)
      out->new_side.push_back({s.offset, s.offset + s.memory_size, static_cast<int32_t>(s.offset - s.address)});
  const auto start = [](const AddressRange& r) { return r.start; };
  const auto end = [](const AddressRange& r) { return r.end; };
  out->old_side = disjoint(out->old_side, start, end);
  out->new_side = disjoint(out->new_side, start, end);
  // The zero-filled parts of segments that lie past the old image's end,
  // where the move shift is 0: segments taken pairwise in their order.
  if (old_elf.segments.size() == new_elf.segments.size()) {
    std::vector<MapEntry> map;
    for (size_t i = 0; i < old_elf.segments.size(); ++i) {
      const Segment &o = old_elf.segments[i], &n = new_elf.segments[i];
      const uint64_t from = static_cast<uint64_t>(o.offset) + o.file_size, to = from + (o.memory_size - o.file_size);
      if (o.memory_size <= o.file_size || from < old_image.size() || to > 0xFFFFFFFFull) continue;
      if (!map.empty() && from < map.back().key) continue;
      if (!map.empty() && from == map.back().key) map.pop_back();
      map.push_back(
          {static_cast<uint32_t>(from), static_cast<int32_t>((static_cast<uint64_t>(n.offset) + n.file_size) - from)});
      map.push_back({static_cast<uint32_t>(to), 0});
    }
    out->map = map;
  }
  // The new side is a list of at most 255 entries.
  if (out->new_side.size() > 255) out->new_side.resize(255);
  return !out->old_side.empty() && !out->new_side.empty();
}

namespace {

// ---- the filter's walk ---------------------------------------------------

// A move record as the delta writer forms it from the ops: copies and diff
// runs whose sources follow one another; its runs alternate exact, diff,
// exact, ... (adjacent runs of one kind are one run).
struct Record {
  uint32_t source, target, length;
  std::vector<uint32_t> runs;
};

std::vector<Record> records_of(const std::vector<Op>& ops) {
  std::vector<Record> out;
  uint32_t t = 0, next_source = 0;
  bool open = false;
  auto close = [&]() {
    if (open && out.back().runs.size() % 2 == 0) out.back().runs.push_back(0);
    open = false;
  };
  for (const Op& op : ops) {
    if (op.kind == Op::kLiteral) {
      close();
      t += static_cast<uint32_t>(op.bytes.size());
      continue;
    }
    if (op.length == 0) continue;
    if (!open || op.source != next_source) {
      close();
      out.push_back({op.source, t, 0, {}});
      open = true;
    }
    Record& r = out.back();
    const bool exact = op.kind == Op::kCopy;
    if (r.runs.empty()) {
      if (!exact) r.runs.push_back(0);
      r.runs.push_back(op.length);
    } else if ((r.runs.size() % 2 == 1) == exact) {
      r.runs.back() += op.length;
    } else {
      r.runs.push_back(op.length);
    }
    r.length += op.length;
    t += op.length;
    next_source = op.source + op.length;
  }
  close();
  return out;
}

// The new bytes the ops build from the old image.
Bytes content_of(const Bytes& old_image, const std::vector<Op>& ops) {
  Bytes out;
  for (const Op& op : ops) {
    if (op.kind == Op::kLiteral) {
      put_bytes(out, op.bytes);
      continue;
    }
    for (uint32_t i = 0; i < op.length; ++i)
      out.push_back(static_cast<uint8_t>(old_image[op.source + i] + (op.kind == Op::kDiff ? op.bytes[i] : 0)));
  }
  return out;
}

// The shift of an old offset to its new place: new - old of the move
// record that holds it; where several do, the one whose source lies
// furthest on (of equal sources, the later one), as the engine searches its
// move groups (one record each, sorted by source) from the last.
class MoveShift {
 public:
  MoveShift(const std::vector<Record>& records, uint32_t old_length) : old_length_(old_length) {
    for (const Record& r : records)
      if (r.length) by_source_.push_back({r.source, r.source + r.length, static_cast<int32_t>(r.target - r.source)});
    std::stable_sort(by_source_.begin(), by_source_.end(),
                     [](const Entry& a, const Entry& b) { return a.source < b.source; });
    uint32_t reach = 0;
    for (const Entry& e : by_source_) {
      reach = std::max(reach, e.end);
      reach_.push_back(reach);
    }
  }

  int32_t operator()(uint32_t old_offset) const {
    if (old_offset >= old_length_) return 0;
    size_t i = std::upper_bound(by_source_.begin(), by_source_.end(), old_offset,
                                [](uint32_t x, const Entry& e) { return x < e.source; }) -
               by_source_.begin();
    while (i > 0) {
      --i;
      if (reach_[i] <= old_offset) break;  // no record from here down reaches it
      if (old_offset < by_source_[i].end) return by_source_[i].shift;
    }
    return 0;
  }

 private:
  struct Entry {
    uint32_t source, end;
    int32_t shift;
  };
  uint32_t old_length_;
  std::vector<Entry> by_source_;
  std::vector<uint32_t> reach_;  // the furthest end of the entries up to each
};

// A piece the engine hands to the filter: literal bytes (record -1) or one
// run of a move record.
struct Piece {
  uint32_t start, end;
  int32_t record;
};

std::vector<Piece> pieces_of(const std::vector<Record>& records, uint32_t length) {
  std::vector<Piece> out;
  uint32_t t = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    if (r.length == 0) continue;
    if (t < r.target) out.push_back({t, r.target, -1});
    uint32_t pos = r.target;
    for (uint32_t run : r.runs) {
      if (run) out.push_back({pos, pos + run, static_cast<int32_t>(i)});
      pos += run;
    }
    t = pos;
  }
  if (t < length) out.push_back({t, length, -1});
  return out;
}

constexpr uint32_t kNoPool = 0xFFFFFFFFu;

uint32_t round_up4(uint32_t x) { return x > 0xFFFFFFFCu ? 0xFFFFFFFCu : (x + 3u) & ~3u; }

int32_t sign_extend24(uint32_t v) { return static_cast<int32_t>(((v & 0xFFFFFFu) ^ 0x800000u) - 0x800000u); }

// The filter's run over the sectors of the bytes the ops build, by the
// filter's rules for ARM code and pointer words, with each decision taken
// as the new image asks: a candidate is rewritten where its rewrite gives
// the new image's word; where the word is already right either way, the
// decision that was taken last is kept (it then costs nothing); elsewhere
// it is left. `buffer` holds the ops' bytes and ends as the filter leaves
// them.
class Walk {
 public:
  Walk(Bytes* buffer, const Bytes& want, const Layout& layout, const std::vector<Record>& records,
       const MoveShift& shift)
      : buf_(*buffer), want_(want), layout_(layout), records_(records), shift_(shift) {}

  // One sector's run: [start, end) of the new image; its decisions in
  // order.
  std::vector<bool> sector(const std::vector<Piece>& pieces, uint32_t start, uint32_t end) {
    decisions_.clear();
    buffer_start_ = start;
    buffer_end_ = end;
    pool_empty();
    kind_index_ = index_at(start);
    auto first =
        std::upper_bound(pieces.begin(), pieces.end(), start, [](uint32_t x, const Piece& p) { return x < p.end; });
    for (auto p = first; p != pieces.end() && p->start < end; ++p)
      piece(p->record, std::max(p->start, start), std::min(p->end, end));
    return decisions_;
  }

  uint32_t taken() const { return taken_; }
  uint32_t left() const { return left_; }

 private:
  void pool_empty() { pool_low_ = pool_high_ = kNoPool; }
  bool pool_active() const { return pool_low_ != kNoPool; }
  void note(uint32_t x) {
    const uint32_t high = x > 0xFFFFFFFBu ? 0xFFFFFFFFu : x + 4;
    if (x < pool_low_) {
      if (!pool_active()) pool_high_ = high;
      pool_low_ = x;
    } else if (x >= pool_high_) {
      pool_high_ = high;
    }
  }

  uint32_t kind_end(uint32_t i) const {
    return i + 1 < layout_.kinds.size() ? layout_.kinds[i + 1].start : 0xFFFFFFFFu;
  }
  uint32_t index_at(uint32_t offset) const {
    uint32_t i = 0;
    const auto it = std::upper_bound(layout_.kinds.begin(), layout_.kinds.end(), offset,
                                     [](uint32_t x, const KindRange& k) { return x < k.start; });
    i = static_cast<uint32_t>(it - layout_.kinds.begin());
    return i ? i - 1 : 0;
  }

  bool holds(uint32_t o) const { return o >= buffer_start_ && static_cast<uint64_t>(o) + 4 <= buffer_end_; }
  uint32_t word(uint32_t o) const { return ua_load_u32_le(&buf_[o]); }

  // The decision of a candidate at o whose rewrite is `rewritten`; writes
  // it when taken.
  // A literal load (`load`) is taken wherever it may be: it notes its
  // literal, and the words of its pool are then rewritten as pointers.
  bool decide(uint32_t o, uint32_t rewritten, bool load = false) {
    const uint32_t want = ua_load_u32_le(&want_[o]);
    bool on;
    if (rewritten != want) {
      on = false;
    } else if (word(o) == want) {
      on = load || decisions_.empty() ? true : decisions_.back();
    } else {
      on = true;
    }
    decisions_.push_back(on);
    if (on) {
      ua_store_u32_le(&buf_[o], rewritten);
      ++taken_;
    } else {
      ++left_;
    }
    return on;
  }

  // The plain map lookup: the move shift, and the address map's shift of
  // the last entry whose key is at most the target.
  uint32_t map(uint32_t target) const {
    const auto it = std::upper_bound(layout_.map.begin(), layout_.map.end(), target,
                                     [](uint32_t t, const MapEntry& e) { return t < e.key; });
    const int32_t extra = it == layout_.map.begin() ? 0 : (it - 1)->value;
    return target + static_cast<uint32_t>(shift_(target)) + static_cast<uint32_t>(extra);
  }

  static const AddressRange* search(const std::vector<AddressRange>& side, uint32_t x) {
    const auto it =
        std::upper_bound(side.begin(), side.end(), x, [](uint32_t v, const AddressRange& r) { return v < r.start; });
    return it == side.begin() ? nullptr : &*(it - 1);
  }

  void pointer_word(uint32_t o) {
    if (!holds(o)) return;
    const uint32_t v = word(o);
    const AddressRange* e = search(layout_.old_side, v);
    if (!e || v >= e->end) return;
    const uint32_t n = map(v + static_cast<uint32_t>(e->value));
    const AddressRange* e2 = search(layout_.new_side, n);
    decide(o, n - static_cast<uint32_t>(e2 ? e2->value : 0));
  }

  void pointer_words(uint32_t start, uint32_t end) {
    for (uint32_t o = round_up4(start); static_cast<uint64_t>(o) + 4 <= end; o += 4) pointer_word(o);
  }

  uint32_t leave_pool(uint32_t o, uint32_t end, bool rewrite) {
    if (rewrite) pointer_words(o, pool_high_ < end ? pool_high_ : end);
    const uint32_t next = pool_high_ > o ? pool_high_ : o;
    pool_empty();
    return next;
  }

  void arm_word(uint32_t o) {
    if (!holds(o)) return;
    const uint32_t w = word(o);
    const bool moved = move_ != nullptr;
    if (moved && (w & 0x0E000000u) == 0x0A000000u) {
      if ((w >> 28) != 0xFu) {
        const uint32_t disp = static_cast<uint32_t>(sign_extend24(w)) * 4u + 8u;
        const uint32_t r = relocated(o, disp);
        decide(o, (w & 0xFF000000u) | (((r - 8u) >> 2) & 0x00FFFFFFu));
      } else {
        const uint32_t disp = static_cast<uint32_t>(sign_extend24(w)) * 4u + ((w >> 24) & 1u) * 2u + 8u;
        const uint32_t r = relocated(o, disp);
        decide(o, (w & 0xFE000000u) | ((r & 2u) << 23) | (((r - 8u) >> 2) & 0x00FFFFFFu));
      }
      return;
    }
    if ((w & 0x0F5F0000u) != 0x051F0000u) return;
    int32_t imm = static_cast<int32_t>(w & 0xFFCu);
    if (!(w & 0x00800000u)) imm = -imm;
    if (!moved) {
      // New bytes: the decision only says whether the load notes its literal.
      if (decide(o, w, true) && imm >= -7 && imm <= 1015) note(o + static_cast<uint32_t>(imm) + 8u);
      return;
    }
    const uint32_t n = map(o - shift_d_ + static_cast<uint32_t>(imm) + 8u);
    const int32_t ahead = static_cast<int32_t>(n - o);
    const int32_t imm2 = static_cast<int32_t>(n - o - 8u);
    const uint32_t base = w & ~0x00800FFCu;
    const uint32_t rewritten =
        imm2 >= 0 ? base | 0x00800000u | static_cast<uint32_t>(imm2) : base | static_cast<uint32_t>(-imm2);
    if (decide(o, rewritten, true) && ahead >= 1 && ahead <= 1023) note(n);
  }

  uint32_t relocated(uint32_t o, uint32_t disp) const { return map(o - shift_d_ + disp) - o; }

  void arm_range(uint32_t start, uint32_t end) {
    const uint32_t s = round_up4(start), e = end & ~3u;
    if (s >= e) return;
    if (!enable_) {
      pool_empty();
      return;
    }
    if (move_ && pool_active() && s >= pool_high_) pool_empty();
    uint32_t o = s;
    while (o < e) {
      if (pool_active() && o >= pool_low_) {
        o = round_up4(leave_pool(o, e, move_ != nullptr));
        continue;
      }
      arm_word(o);
      o += 4;
    }
  }

  void piece(int32_t record, uint32_t start, uint32_t end) {
    if (start >= end) return;
    move_ = record >= 0 ? &records_[record] : nullptr;
    shift_d_ = move_ ? move_->target - move_->source : 0;
    if (move_ && (shift_d_ & 1u)) {
      pool_empty();
      kind_index_ = index_at(end);
      return;
    }
    enable_ = !move_ || (shift_d_ & 3u) == 0;
    uint32_t pos = start;
    while (pos < end) {
      const uint32_t range_end = kind_end(kind_index_);
      if (pos >= range_end || pos < layout_.kinds[kind_index_].start) {
        kind_index_ = index_at(pos);
        pool_empty();
        continue;
      }
      const uint32_t piece_end = end < range_end ? end : range_end;
      const uint8_t kind = layout_.kinds[kind_index_].kind;
      if (kind == kPointerWords && move_ && enable_) pointer_words(pos, piece_end);
      if (kind == kArmCode) arm_range(pos, piece_end);
      pos = piece_end;
      if (pos == range_end) {
        if (kind_index_ + 1 < layout_.kinds.size()) ++kind_index_;
        pool_empty();
      }
    }
  }

  Bytes& buf_;
  const Bytes& want_;
  const Layout& layout_;
  const std::vector<Record>& records_;
  const MoveShift& shift_;
  std::vector<bool> decisions_;
  uint32_t buffer_start_ = 0, buffer_end_ = 0;
  uint32_t pool_low_ = kNoPool, pool_high_ = kNoPool;
  uint32_t kind_index_ = 0;
  const Record* move_ = nullptr;
  uint32_t shift_d_ = 0;
  bool enable_ = true;
  uint32_t taken_ = 0, left_ = 0;
};

// The filter's walk over every sector of `content` (what `ops` build):
// `content` ends as the filter leaves it; the decisions of each sector.
std::vector<std::vector<bool>> walk_sectors(Bytes* content, const Bytes& want, const Layout& layout,
                                            const std::vector<Op>& ops, uint32_t old_length, uint32_t sector_size,
                                            uint32_t* taken, uint32_t* left) {
  const std::vector<Record> records = records_of(ops);
  const MoveShift shift(records, old_length);
  const std::vector<Piece> pieces = pieces_of(records, static_cast<uint32_t>(content->size()));
  Walk walk(content, want, layout, records, shift);
  std::vector<std::vector<bool>> out;
  for (uint64_t s = 0; s < content->size(); s += sector_size)
    out.push_back(walk.sector(pieces, static_cast<uint32_t>(s),
                              static_cast<uint32_t>(std::min<uint64_t>(s + sector_size, content->size()))));
  if (taken) *taken = walk.taken();
  if (left) *left = walk.left();
  return out;
}

// ---- the filter's streams ---------------------------------------------------

void put_varint16(Bytes& out, uint32_t v) {
  if (v < 0xFFFF) {
    put_u16(out, v);
    return;
  }
  put_u16(out, 0xFFFF);
  put_u32(out, v);
}

// A sector's decisions as an initial run value and the run lengths behind
// it: a run read at a flip covers the flipping candidate and its value
// more; the last run covers the sector's last candidate.
struct Coded {
  int32_t initial = 0;
  Bytes runs;
};

Coded code_decisions(const std::vector<bool>& d) {
  Coded out;
  if (d.empty()) return out;
  std::vector<uint32_t> runs;
  for (size_t i = 0; i < d.size();) {
    size_t j = i;
    while (j < d.size() && d[j] == d[i]) ++j;
    runs.push_back(static_cast<uint32_t>(j - i));
    i = j;
  }
  bool on = d[0];
  out.initial = on ? static_cast<int32_t>(runs[0]) : -static_cast<int32_t>(runs[0]) - 1;
  for (size_t r = 1; r < runs.size(); ++r) {
    on = !on;
    if (on)
      put_varint16(out.runs, runs[r] - 1);
    else
      put_varint(out.runs, runs[r] - 1);
  }
  return out;
}

// The filter block: the range and kind parts (the kind table) and the
// decision part (each unit's start in the decision block as running sums,
// its initial run value, the block).
Bytes filter_block(const Layout& layout, const std::vector<std::vector<bool>>& units, uint32_t* range_size,
                   uint32_t* kind_size) {
  Bytes range, kinds, decision;
  put_varint16(range, static_cast<uint32_t>(layout.kinds.size()));
  uint32_t previous = 0;
  for (const KindRange& k : layout.kinds) {
    put_varint(range, k.start - previous);
    previous = k.start;
    kinds.push_back(k.kind);
  }
  std::vector<Coded> coded;
  for (const std::vector<bool>& u : units) coded.push_back(code_decisions(u));
  uint32_t position = 0, last = 0;
  for (const Coded& c : coded) {
    put_varint16(decision, position - last);
    last = position;
    position += static_cast<uint32_t>(c.runs.size());
  }
  for (const Coded& c : coded) put_signed(decision, c.initial);
  put_varint(decision, position);
  for (const Coded& c : coded) put_bytes(decision, c.runs);
  *range_size = static_cast<uint32_t>(range.size());
  *kind_size = static_cast<uint32_t>(kinds.size());
  Bytes out = range;
  put_bytes(out, kinds);
  put_bytes(out, decision);
  return out;
}

// Stream 1's filter part: list A (the old side, one group of running base
// 0: searched whole), list B (the new side, plain), the three sizes and
// the filter block.
Bytes filter_prefix(const Layout& layout, const Bytes& block, uint32_t range_size, uint32_t kind_size) {
  Bytes out;
  put_u16(out, 1);
  put_varint(out, static_cast<uint32_t>(layout.old_side.size()));
  put_u8(out, 1);  // a value per entry
  put_u32(out, 0);
  uint32_t previous_end = 0;
  for (const AddressRange& r : layout.old_side) {
    put_varint(out, r.start - previous_end);
    put_varint(out, r.end - r.start);
    put_u32(out, static_cast<uint32_t>(r.value));
    previous_end = r.end;
  }
  put_u8(out, static_cast<uint32_t>(layout.new_side.size()));
  for (const AddressRange& r : layout.new_side) {
    put_u32(out, r.start);
    put_u32(out, r.end);
    put_u32(out, static_cast<uint32_t>(r.value));
  }
  put_u32(out, range_size);
  put_u32(out, kind_size);
  put_u32(out, static_cast<uint32_t>(block.size()) - range_size - kind_size);
  put_bytes(out, block);
  return out;
}

// Streams 4 and 5: the main map's entries between {0, 0} and its end as
// steps of key and value, its count; one unit of corrections whose first
// correction never comes (its count outlasts every lookup); the other
// units never reach one either.
void map_streams(const std::vector<MapEntry>& map, Bytes* s4, Bytes* s5) {
  s4->clear();
  s5->clear();
  uint32_t key = 0;
  int32_t value = 0;
  for (const MapEntry& e : map) {
    put_varint(*s4, e.key - key);
    put_signed(*s4, static_cast<int32_t>(static_cast<uint32_t>(e.value) - static_cast<uint32_t>(value)));
    key = e.key;
    value = e.value;
  }
  put_u32(*s5, static_cast<uint32_t>(map.size() + 2));
  put_varint(*s5, 1);
  put_varint(*s5, 0xFFFFFFF0u);
}

// The filter part the delta writer puts at the head of stream 1 when the
// section has no filter.
constexpr size_t kPlainPrefix = 16;

// Replaces, in the writer's single-section delta of stored streams, the
// head of stream 1 by `prefix`, streams 4 and 5, and the signatures of the
// new sectors (the writer's are of what the ops build; the engine checks
// those the filter makes), then codes the streams as `options` says and
// fixes the delta's size and signature.
bool splice(Bytes& delta, const Bytes& prefix, const Bytes& s4, const Bytes& s5, const Bytes& old_section,
            const Bytes& ops_content, const Bytes& new_image, const kvgen::DeltaOptions& options) {
  if (delta.size() < 100 + 25) return false;
  const uint32_t ss = options.sector_size;
  const size_t body = 100 + 12ull * ua_load_u32_le(&delta[16]) + 2ull * ua_load_u32_le(&delta[28]);
  if (body + 25 > delta.size() || delta[body] != 0) return false;
  std::vector<Bytes> streams(6);
  size_t at = body + 25;
  for (int i = 0; i < 6; ++i) {
    const uint32_t length = ua_load_u32_le(&delta[body + 1 + 4 * i]);
    if (length > delta.size() - at) return false;
    streams[i].assign(delta.begin() + at, delta.begin() + at + length);
    at += length;
  }
  if (streams[1].size() < kPlainPrefix) return false;
  Bytes s1 = prefix;
  s1.insert(s1.end(), streams[1].begin() + kPlainPrefix, streams[1].end());
  streams[1].swap(s1);
  streams[4] = s4;
  streams[5] = s5;
  const auto signature = [ss](const Bytes& data, size_t s) {
    const size_t start = s * ss, n = std::min<size_t>(ss, data.size() - start);
    return static_cast<uint32_t>(crc32(0, data.data() + start, static_cast<uInt>(n)));
  };
  Bytes was, now;
  for (size_t s = 0; s * ss < old_section.size(); ++s) put_u32(was, signature(old_section, s));
  now = was;
  for (size_t s = 0; s * ss < new_image.size(); ++s) {
    put_u32(was, signature(ops_content, s));
    put_u32(now, signature(new_image, s));
  }
  auto it = std::search(streams[3].begin(), streams[3].end(), was.begin(), was.end());
  if (it == streams[3].end()) return false;
  std::copy(now.begin(), now.end(), it);
  kvgen::BodyChoices choices = options.stream_choices;
  choices.unread_when_empty &= ~(1u << 4);  // the maps' table is read
  const Bytes coded = kvgen::section_body(
      options.coding, streams, options.lzma, options.lzma_per_stream ? options.stream_lzma : nullptr,
      options.lzma_per_stream && options.lzma_or_else ? options.stream_lzma_or_else : nullptr, choices);
  Bytes out(delta.begin(), delta.begin() + body);
  put_bytes(out, coded);
  ua_store_u32_le(&out[4], static_cast<uint32_t>(out.size()));
  while (out.size() % 4) out.push_back(0);
  ua_store_u32_le(&out[0],
                  static_cast<uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(ua_load_u32_le(&out[4]) - 4))));
  delta.swap(out);
  return true;
}

}  // namespace

bool write_filtered(const Bytes& old_image, const Bytes& new_image, const std::vector<delta_search::Stretch>& stretches,
                    const Layout& layout, const kvgen::DeltaOptions& options, uint32_t buffers, Filtered* out) {
  const uint32_t ss = options.sector_size;
  const uint32_t old_length = static_cast<uint32_t>(old_image.size());
  if (new_image.size() < 4 || new_image.size() > kLargest) return false;

  // First the walk over the old bytes of each stretch as one move: where a
  // rewrite gives the new word, the ops keep the old word (no add bytes) for
  // the filter to rewrite.
  Bytes content = new_image;
  std::vector<Op> ops;
  for (const delta_search::Stretch& s : stretches) {
    if (s.length == 0) continue;
    memcpy(&content[s.target], &old_image[s.source], s.length);
  }
  {
    uint32_t t = 0;
    for (const delta_search::Stretch& s : stretches) {
      if (s.length == 0) continue;
      if (t < s.target) ops.push_back(Op::literal(Bytes(new_image.begin() + t, new_image.begin() + s.target)));
      ops.push_back(Op::copy(s.source, s.length));
      t = s.target + s.length;
    }
    if (t < new_image.size()) ops.push_back(Op::literal(Bytes(new_image.begin() + t, new_image.end())));
  }
  Bytes filtered = content;
  uint32_t taken = 0;
  walk_sectors(&filtered, new_image, layout, ops, old_length, ss, &taken, nullptr);
  if (taken == 0) return false;
  // The bytes the ops build: the old ones where the filter makes the new
  // ones of them, else the new ones.
  for (size_t i = 0; i < content.size(); ++i)
    if (filtered[i] != new_image[i]) content[i] = new_image[i];

  // The ops' runs cut the filter's pieces, and what the filter reads
  // decides its candidates: until its walk over the script's own ops makes
  // NEW, every byte it leaves wrong is taken from the new image.
  kvgen::SectionScript script;
  std::vector<std::vector<bool>> decisions;
  uint32_t left = 0;
  for (int round = 0;; ++round) {
    if (round == 8) return false;
    std::vector<Op> edit =
        delta_search::edit_ops(old_image, content, stretches, delta_search::AddRuns::kWhereBytesAgree, 1);
    script = delta_search::plan_in_place(old_image, content, std::move(edit), ss, buffers);
    Bytes made = content_of(old_image, script.ops);
    if (made != content) return false;
    decisions = walk_sectors(&made, new_image, layout, script.ops, old_length, ss, &taken, &left);
    bool same = true;
    for (size_t i = 0; i < made.size(); ++i)
      if (made[i] != new_image[i]) {
        content[i] = new_image[i];
        same = false;
      }
    if (same) break;
  }
  if (taken == 0) return false;
  kvgen::DeltaOptions stored = options;
  stored.coding = 0;
  stored.stream_choices = kvgen::BodyChoices();
  stored.map_count_without_maps = false;
  script.filtered = &new_image;
  kvgen::Delta delta = kvgen::write_delta(old_image, {script}, stored);
  if (delta.plans.size() != 1) return false;
  const uint32_t all =
      static_cast<uint32_t>(std::max<uint64_t>((old_image.size() + ss - 1) / ss, (new_image.size() + ss - 1) / ss));
  const std::vector<uint32_t>& order = delta.plans[0].order;
  if (order.size() != all) return false;
  // One unit per sector of the update order; a sector past the new image
  // has no candidate.
  std::vector<std::vector<bool>> units;
  for (uint32_t s : order) units.push_back(s < decisions.size() ? decisions[s] : std::vector<bool>());
  uint32_t range_size = 0, kind_size = 0;
  const Bytes block = filter_block(layout, units, &range_size, &kind_size);
  const Bytes prefix = filter_prefix(layout, block, range_size, kind_size);
  Bytes s4, s5;
  map_streams(layout.map, &s4, &s5);
  if (!splice(delta.bytes, prefix, s4, s5, old_image, content, new_image, options)) return false;
  out->delta = std::move(delta);
  // The filter block (taken from the end of the work RAM), its kind table,
  // the lists, the maps and a halfword and a flag per sector.
  out->filter_ram = static_cast<uint32_t>(block.size() + 8 * layout.kinds.size() +
                                          16 * (layout.old_side.size() + layout.new_side.size() + 4) +
                                          8 * (layout.map.size() + 2) + s4.size() + 64 + 3 * (all + 1) + 64);
  out->taken = taken;
  out->left = left;
  return true;
}

}  // namespace code_filter_writer
