#pragma once

// What the door's differential test and its fuzz target feed it: files, the data set a file holds
// with its transfer syntax, and the fuzz target's inputs (the test replays those it kept).

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcddirif.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DicomFixtures.h"
#include "TestSupport.h"

namespace door {

namespace fs = std::filesystem;

// Whether an explicit VR's two letters carry a 4-byte length, as the toolkit reads them: the VRs
// it names so, and every VR it does not know.
inline bool LongLength(const char* vr) {
  const DcmVR known(std::string(vr, 2).c_str());
  return known.getEVR() == EVR_UNKNOWN || known.getEVR() == EVR_UNKNOWN2B ||
         known.usesExtendedLengthEncoding();
}

inline uint32_t Get(const std::string& b, size_t at, size_t width, bool big) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    const uint32_t byte = uint8_t(b[at + i]);
    v |= big ? byte << (8 * (width - 1 - i)) : byte << (8 * i);
  }
  return v;
}

// A data set's bytes and the syntax they are encoded in: what a peer sends of a file.
struct DataSet {
  std::string bytes;
  E_TransferSyntax xfer = EXS_LittleEndianExplicit;
  size_t offset = 0;  // where the data set starts in its file
};

// The data set of a file's bytes: after the file meta information, in the syntax its (0002,0010)
// names; a file without one is guessed explicit when its first element carries two letters, and
// big endian when its first group reads as 0008 that way. Hostile meta information only moves
// the cut; it never fails.
inline DataSet DataSetOf(const std::string& file) {
  DataSet out;
  size_t at = 0;
  std::string uid;
  if (file.size() >= 132 && file.compare(128, 4, "DICM") == 0) {
    at = 132;
    while (at + 8 <= file.size() && file[at] == 0x02 && file[at + 1] == 0) {
      const bool wide = LongLength(file.data() + at + 4);
      const size_t header = wide ? 12 : 8;
      if (at + header > file.size()) break;
      const uint32_t length = wide ? Get(file, at + 8, 4, false) : Get(file, at + 6, 2, false);
      if (length > file.size() - at - header) break;
      if (file[at + 2] == 0x10 && file[at + 3] == 0) uid.assign(file, at + header, length);
      at += header + length;
    }
  }
  uid.erase(std::min(uid.size(), uid.find_last_not_of(std::string(" \0", 2)) + 1));
  out.offset = at;
  out.bytes = file.substr(at);
  out.xfer = uid.empty() ? EXS_Unknown : DcmXfer(uid.c_str()).getXfer();
  if (out.xfer == EXS_Unknown) {
    const std::string& b = out.bytes;
    const bool letters = b.size() >= 6 && std::isupper(uint8_t(b[4])) && std::isupper(uint8_t(b[5]));
    const bool big = b.size() >= 2 && b[0] == 0 && b[1] == 0x08;
    out.xfer = !letters ? EXS_LittleEndianImplicit : big ? EXS_BigEndianExplicit : EXS_LittleEndianExplicit;
  }
  return out;
}

// The fuzz target's input: its first byte picks the road, the next the syntax, the two after it
// the size of the pieces the data set is cut into; the rest are the bytes.
enum class Road : uint8_t { kFile, kStream, kDataSet };
inline constexpr E_TransferSyntax kSyntaxes[] = {EXS_LittleEndianImplicit, EXS_LittleEndianExplicit,
                                                 EXS_BigEndianExplicit,    EXS_DeflatedLittleEndianExplicit,
                                                 EXS_JPEGProcess1,         EXS_JPEGProcess14SV1,
                                                 EXS_RLELossless,          EXS_JPEG2000LosslessOnly};
inline constexpr size_t kInputHead = 4;

struct Input {
  Road road = Road::kFile;
  E_TransferSyntax xfer = EXS_LittleEndianExplicit;
  size_t cut = 1;  // a piece's size on the stream road
  std::string bytes;
};

inline Input Decode(std::string_view data) {
  Input in;
  if (data.size() < kInputHead) return in;
  in.road = Road(uint8_t(data[0]) % 3);
  in.xfer = kSyntaxes[uint8_t(data[1]) % std::size(kSyntaxes)];
  in.cut = std::max<size_t>(1, size_t(uint8_t(data[2])) << 8 | uint8_t(data[3]));
  in.bytes = data.substr(kInputHead);
  return in;
}

inline std::string Encode(const Input& in) {
  const size_t syntax =
      std::find(std::begin(kSyntaxes), std::end(kSyntaxes), in.xfer) - std::begin(kSyntaxes);
  std::string out{char(in.road), char(syntax % std::size(kSyntaxes)), char(in.cut >> 8), char(in.cut)};
  return out + in.bytes;
}

// The pieces a data set arrives in, cut every `cut` bytes.
template <typename Piece>
std::vector<Piece> Cut(const std::string& bytes, size_t cut) {
  std::vector<Piece> pieces;
  for (size_t at = 0; at < bytes.size(); at += cut)
    pieces.emplace_back(bytes.data() + at, std::min(cut, bytes.size() - at));
  return pieces;
}

// The files of python3-pydicom worth reading as DICOM: every file at the top, and of each folder
// below the first in name order and every DICOMDIR (the rest are copies of the same kind).
inline std::vector<fs::path> PydicomCorpus() {
  std::vector<fs::path> files;
  const fs::path root = orvanta::test::PydicomTestFiles();
  if (root.empty()) return files;
  std::vector<fs::path> all;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) all.push_back(entry.path());
  std::sort(all.begin(), all.end());
  fs::path lastFolder;
  for (const fs::path& p : all) {
    const std::string ext = p.extension().string();
    if (ext == ".json" || ext == ".txt" || ext == ".dump" || ext == ".gz" || p.filename() == "README")
      continue;
    const bool top = p.parent_path() == root;
    const bool dicomdir = p.filename().string().rfind("DICOMDIR", 0) == 0;
    if (top || dicomdir || p.parent_path() != lastFolder) files.push_back(p);
    if (!top && !dicomdir) lastFolder = p.parent_path();
  }
  return files;
}

// The project's own files of every kind the door meets: a structured report, a DICOMDIR, deflated
// and encapsulated data sets, and the hostile files, written into folder. Their UIDs are fixed, so
// the files, and the inputs made from them, are the same bytes in every run.
inline std::vector<fs::path> WriteFixtures(const fs::path& folder) {
  namespace fx = orvanta::fixtures;
  const fx::FixedUids uids("1.2.826.0.1.3680043.9.7777.0");
  std::vector<fs::path> files;
  const fs::path sr = fx::WriteBasicTextSr(folder / "sr");
  files.push_back(sr);
  fx::CtSeriesOptions ct;
  ct.slices = 2;
  ct.rows = ct.columns = 24;
  const fx::WrittenSeries plain = fx::WriteCtSeries(folder / "ct", ct);
  files.push_back(plain.files[0]);
  for (const fx::Syntax syntax : {fx::Syntax::Rle, fx::Syntax::JpegLossless, fx::Syntax::ExplicitBig}) {
    ct.slices = 1;
    ct.syntax = syntax;
    files.push_back(fx::WriteCtSeries(folder / ("ct" + std::to_string(int(syntax))), ct).files[0]);
  }
  for (const fs::path& source : {sr, plain.files[1]}) {
    DcmFileFormat file;
    const fs::path deflated = folder / ("deflated_" + source.filename().string());
    if (file.loadFile(source.c_str()).bad() ||
        file.saveFile(deflated.c_str(), EXS_DeflatedLittleEndianExplicit).bad())
      throw std::runtime_error("fixture: deflate " + source.string());
    files.push_back(deflated);
  }
  // A DICOMDIR names its files by IDs of up to eight capitals.
  const fs::path media = folder / "media";
  fs::create_directories(media / "CT");
  fs::copy_file(plain.files[0], media / "CT" / "IM1");
  fs::copy_file(plain.files[1], media / "CT" / "IM2");
  DicomDirInterface dir;
  dir.enableInventMode(OFTrue);
  const std::string dicomdir = (media / "DICOMDIR").string();
  if (dir.createNewDicomDir(DicomDirInterface::AP_GeneralPurpose, dicomdir.c_str()).bad() ||
      dir.addDicomFile("CT/IM1", media.c_str()).bad() || dir.addDicomFile("CT/IM2", media.c_str()).bad() ||
      dir.writeDicomDir().bad())
    throw std::runtime_error("fixture: DICOMDIR");
  // The toolkit gives a new DICOMDIR a fresh UID of its own; it is written again with a fixed one.
  DcmDicomDir written(dicomdir.c_str());
  if (written.getDirFileFormat()
          .getMetaInfo()
          ->putAndInsertString(DCM_MediaStorageSOPInstanceUID, fx::NewUid().c_str())
          .bad() ||
      written.write().bad())
    throw std::runtime_error("fixture: DICOMDIR UID");
  files.push_back(dicomdir);
  for (const fs::path& hostile : fx::WriteHostileFiles(folder / "hostile")) files.push_back(hostile);
  return files;
}

}  // namespace door
