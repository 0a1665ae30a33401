// Counting elements out of order in encoded data sets fed in pieces of every size.

#include "DataSetEncoder.h"
#include "DcmTagOrder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

size_t BackwardInPieces(const std::string& bytes, bool explicitVR, bool big, size_t piece, bool* lost = nullptr) {
  DcmTagOrder order(explicitVR, big);
  for (size_t at = 0; at < bytes.size(); at += piece)
    order.Feed(reinterpret_cast<const unsigned char*>(bytes.data()) + at, std::min(piece, bytes.size() - at));
  if (lost) *lost = order.Lost();
  return order.Backward();
}

}  // namespace

TEST(DcmTagOrder, CountsElementsOutOfOrderAtEveryLevel) {
  struct Syntax {
    bool explicitVR, big;
  };
  for (Syntax syntax : {Syntax{false, false}, Syntax{true, false}, Syntax{true, true}}) {
    // In order throughout: a sequence (0008,1115) of two items, one of defined length with an
    // element whose tag is lower than the sequence's, and encapsulated pixel data whose
    // fragments hold bytes that read as descending tags.
    DataSetEncoder ordered{syntax.explicitVR, syntax.big};
    ordered.Element(0x00080016, "UI", "1.2").Element(0x00080018, "UI", "1.3").Open(0x00081115);
    ordered.Delimiter(0xFFFEE000, 0xFFFFFFFF).Element(0x00081150, "UI", "4.5").Element(0x00081155, "UI", "4.6");
    ordered.Delimiter(0xFFFEE00D);
    DataSetEncoder item{syntax.explicitVR, syntax.big};
    item.Element(0x00080005, "CS", "ISO_IR 100");
    ordered.Delimiter(0xFFFEE000, uint32_t(item.out.size()));
    ordered.out += item.out;
    ordered.Delimiter(0xFFFEE0DD).Element(0x00100010, "PN", "A^B");
    DataSetEncoder junk{syntax.explicitVR, syntax.big};
    junk.Element(0x00300000, "LO", "xx").Element(0x00200000, "LO", "yy");
    ordered.Tag(0x7FE00010);
    if (syntax.explicitVR) ordered.out += std::string("OB\0\0", 4);
    ordered.U32(0xFFFFFFFF);
    ordered.Delimiter(0xFFFEE000, 0).Delimiter(0xFFFEE000, uint32_t(junk.out.size()));
    ordered.out += junk.out;
    ordered.Delimiter(0xFFFEE0DD);

    // Out of order: three elements at the top level, one inside an item.
    DataSetEncoder backward{syntax.explicitVR, syntax.big};
    backward.Element(0x00100010, "PN", "A^B").Element(0x00080018, "UI", "1.3").Element(0x00080016, "UI", "1.2");
    backward.Open(0x00081115).Delimiter(0xFFFEE000, 0xFFFFFFFF).Element(0x00081155, "UI", "4.6");
    backward.Element(0x00081150, "UI", "4.5").Delimiter(0xFFFEE00D).Delimiter(0xFFFEE0DD);
    backward.Element(0x00081090, "LO", "again");

    for (size_t piece : {size_t(1), size_t(3), size_t(7), size_t(4096)}) {
      bool lost = true;
      EXPECT_EQ(BackwardInPieces(ordered.out, syntax.explicitVR, syntax.big, piece, &lost), 0u)
          << syntax.explicitVR << syntax.big << " piece " << piece;
      EXPECT_FALSE(lost);
      EXPECT_EQ(BackwardInPieces(backward.out, syntax.explicitVR, syntax.big, piece, &lost), 4u)
          << syntax.explicitVR << syntax.big << " piece " << piece;
      EXPECT_FALSE(lost);
    }
  }
}

TEST(DcmTagOrder, BytesThatAreNoElementsStopTheCount) {
  DataSetEncoder stray{true, false};
  stray.Element(0x00100010, "PN", "A^B").Delimiter(0xFFFEE0DD).Element(0x00080016, "UI", "1.2");
  bool lost = false;
  EXPECT_EQ(BackwardInPieces(stray.out, true, false, 5, &lost), 0u);
  EXPECT_TRUE(lost);
}

// A data set is whole only where one of its top-level elements ends: every other prefix, and
// the whole with a byte more, is not, in pieces of any size. Sequences of defined and undefined
// length, items of both, encapsulated pixel data, a sequence sent as UN (in explicit VR) and
// a private sequence (in implicit VR) are followed.
TEST(DcmTagOrder, WholeOnlyWhereATopLevelElementEnds) {
  struct Syntax {
    bool explicitVR, big;
  };
  for (Syntax syntax : {Syntax{false, false}, Syntax{true, false}, Syntax{true, true}}) {
    DataSetEncoder item{syntax.explicitVR, syntax.big};
    item.Element(0x00081150, "UI", "4.5");
    DataSetEncoder e{syntax.explicitVR, syntax.big};
    std::set<size_t> ends;  // where the top-level elements end
    e.Element(0x00080016, "UI", "1.2");
    ends.insert(e.out.size());
    e.Open(0x00081115).Delimiter(0xFFFEE000, 0xFFFFFFFF);
    e.Element(0x00081150, "UI", "4.5").Delimiter(0xFFFEE00D).Delimiter(0xFFFEE000, uint32_t(item.out.size()));
    e.out += item.out;
    e.Delimiter(0xFFFEE0DD);
    ends.insert(e.out.size());
    e.Header(0x00082112, "SQ", uint32_t(8 + item.out.size())).Delimiter(0xFFFEE000, uint32_t(item.out.size()));
    e.out += item.out;
    ends.insert(e.out.size());
    if (syntax.explicitVR) {
      // A sequence sent as VR UN of undefined length holds implicit VR little endian.
      DataSetEncoder inside{false, false};
      inside.Delimiter(0xFFFEE000, 0xFFFFFFFF).Element(0x00081150, "UI", "4.5").Delimiter(0xFFFEE00D);
      inside.Delimiter(0xFFFEE0DD);
      e.Header(0x00191010, "UN", 0xFFFFFFFF).out += inside.out;
      ends.insert(e.out.size());
    } else {
      // Its private creator, then the sequence.
      ends.insert(e.out.size() + DataSetEncoder{false, false}.Element(0x00290010, "LO", "CARDIO-D.R. 1.0 ").out.size());
      e.NestedPrivately(3);
      ends.insert(e.out.size());
    }
    e.Header(0x7FE00010, "OB", 0xFFFFFFFF).Delimiter(0xFFFEE000, 0).Delimiter(0xFFFEE000, 4);
    e.out += "abcd";
    e.Delimiter(0xFFFEE0DD);
    const std::string& whole = e.out;
    auto isWhole = [&](const std::string& bytes, size_t piece) {
      DcmTagOrder order(syntax.explicitVR, syntax.big);
      for (size_t at = 0; at < bytes.size(); at += piece)
        order.Feed(reinterpret_cast<const unsigned char*>(bytes.data()) + at, std::min(piece, bytes.size() - at));
      return order.Whole();
    };
    for (size_t piece : {size_t(1), size_t(3), size_t(7), size_t(4096)}) {
      SCOPED_TRACE(std::to_string(syntax.explicitVR) + std::to_string(syntax.big) + " piece " + std::to_string(piece));
      EXPECT_TRUE(isWhole(whole, piece));
      EXPECT_FALSE(isWhole(whole + '\0', piece));
      for (size_t cut = 1; cut < whole.size(); ++cut)
        if (isWhole(whole.substr(0, cut), piece) != ends.contains(cut)) ADD_FAILURE() << "cut at " << cut;
    }
  }
}

// Zeros after a data set are empty elements of tag (0000,0000) to whoever reads them; where the
// file reader stops at them, they end the data set unread, at the top level or inside an item,
// also when fewer are left than an element's header.
TEST(DcmTagOrder, ZerosEndTheDataSetOnlyWhereTheyAreSaidTo) {
  DataSetEncoder e{true, false};
  e.Element(0x00080016, "UI", "1.2").Element(0x00080018, "UI", "1.3");
  const size_t top = e.out.size();
  e.Open(0x00081115).Delimiter(0xFFFEE000, 0xFFFFFFFF).Element(0x00081150, "UI", "4.5");
  const size_t inside = e.out.size();
  struct Case {
    size_t end;
    bool endAtZeros, whole;
    size_t backward;
    size_t zeros = 4096;
  } cases[] = {{top, false, true, 1}, {top, true, true, 0}, {inside, true, false, 0}, {top, true, true, 0, 7},
               {top, false, false, 0, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.end) + (c.endAtZeros ? " ending at zeros " : " ") + std::to_string(c.zeros));
    const std::string bytes = e.out.substr(0, c.end) + std::string(c.zeros, '\0');
    DcmTagOrder order(true, false);
    if (c.endAtZeros) order.EndAtZeros(c.end);
    order.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_EQ(order.Whole(), c.whole);
    EXPECT_EQ(order.Backward(), c.backward);
  }
}
