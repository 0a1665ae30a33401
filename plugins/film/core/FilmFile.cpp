/*
 * Moves a film printer's settings and a film's pixels between a DICOM dataset and the print
 * client's request. StampPrinter writes a PrinterRecord into the dataset: its enumerated choices
 * as text terms, and its name, host, port and AE titles under a private creator. ReadPrintRequest
 * reads those back, builds the film session, and checks that the pixel data is uncompressed,
 * single-sample and 8-bit. It then makes one film box per frame. Pixels are not copied at read
 * time: each image box carries a lambda that pulls its frame from the dataset's pixel element when
 * the box is sent, so the dataset must stay alive until then.
 */
#include "FilmFile.h"

#include "FilmEnums.h"
#include "SODcmConvert.h"
#include "SODcmDataset.h"
#include "SODcmGetSet.h"
#include "SOUtil.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcxfer.h>

namespace filmfile {

namespace {

// A value with no text term leaves the tag unwritten.
void PutEnum(SODcmDataset& ds, unsigned long tag, FilmEnum kind, int value) {
  std::string text;
  if (FilmEnumText(kind, value, text)) ds.SetString(tag, text);
}

// A missing tag leaves `value` as it was, so the caller's prior value stands.
void GetEnum(const SODcmDataset& ds, unsigned long tag, FilmEnum kind, int& value) {
  std::string text;
  if (ds.GetString(tag, text)) FilmEnumValue(kind, text.c_str(), value);
}

// An enumeration term of ours as the print client's value.
template <class Enum>
bool ToClient(FilmEnum kind, int value, Enum& out) {
  std::string text;
  return FilmEnumText(kind, value, text) && SODcmConvert::Convert(text.c_str(), out);
}

}  // namespace

bool StampPrinter(SODcmDataset& ds, const PrinterRecord& p) {
  PutEnum(ds, 0x20100040, FilmEnum::Orientation, p.filmOrient);
  PutEnum(ds, 0x20100050, FilmEnum::Size, p.filmSize);
  PutEnum(ds, 0x20000030, FilmEnum::Medium, p.medium);
  PutEnum(ds, 0x20000020, FilmEnum::Priority, p.priority);
  PutEnum(ds, 0x20100060, FilmEnum::Magnification, p.magnificationType);
  // The private creator goes in with the private elements. The enumerations above do not count
  // towards `ok`.
  bool ok = ds.SetString(kPrivateCreator, kCreatorName) &&
            ds.SetString(kPrinterName, SOUtil::UTF82WStr(p.name.c_str())) && ds.SetString(kPrinterHost, p.ip);
  DcmTag port(0x0739, 0x1103, EVR_US);
  // The port is checked before it is written as a 16-bit value. A bad port makes the result false,
  // but the fields already written stay in the dataset.
  ok = ok && ValidPrinterPort(p.port) &&
       ds.GetDcmItem()->putAndInsertUint16(port, static_cast<Uint16>(p.port)).good();
  ok = ok && ds.SetString(kCalledAE, p.calledAE) && ds.SetString(kCallingAE, p.callingAE);
  PutEnum(ds, kFilmFormat, FilmEnum::Format, p.filmFormat);
  return ok;
}

bool ReadPrintRequest(const SODcmDataset& ds, PrintRequest& request, std::string& why) {
  PrinterRecord& p = request.printer;
  int frames = 1;
  // A missing or non-positive frame count is read as one frame.
  if (!ds.GetInt32(0x00280008, frames) || frames < 1) frames = 1;
  GetEnum(ds, 0x20100040, FilmEnum::Orientation, p.filmOrient);
  GetEnum(ds, 0x20100050, FilmEnum::Size, p.filmSize);
  // Reset so a dataset without a medium does not keep an earlier record's medium.
  p.medium = 0;
  GetEnum(ds, 0x20000030, FilmEnum::Medium, p.medium);
  GetEnum(ds, 0x20000020, FilmEnum::Priority, p.priority);
  GetEnum(ds, 0x20100060, FilmEnum::Magnification, p.magnificationType);
  std::wstring name;
  if (ds.GetString(kPrinterName, name)) p.name = SOUtil::W2UTF8Str(name.c_str());
  ds.GetString(kPrinterHost, p.ip);
  unsigned short port = 0;
  if (ds.GetUint16(kPrinterPort, port)) p.port = port;
  ds.GetString(kCalledAE, p.calledAE);
  ds.GetString(kCallingAE, p.callingAE);
  GetEnum(ds, kFilmFormat, FilmEnum::Format, p.filmFormat);

  SODcmFilmSession& session = request.session;
  session = SODcmFilmSession{};
  // filmFormat 1 selects colour printing; any other value selects grayscale.
  session.printType = p.filmFormat == 1 ? SODcmPrintType_Color : SODcmPrintType_Grayscale;
  ToClient(FilmEnum::Priority, p.priority, session.priority);
  SODcmMediumType medium;
  // Only a medium with a client value replaces the session's default.
  if (ToClient(FilmEnum::Medium, p.medium, medium)) session.medium = medium;

  unsigned short rows = 0, columns = 0, samples = 0, bits = 0;
  DcmElement* data = nullptr;
  if (ds.GetDcmItem()->findAndGetElement(DCM_PixelData, data, OFFalse).bad() || !data || data->getLength() == 0) {
    why = "the film file has no pixel data";
    return false;
  }
  E_TransferSyntax xfer = EXS_LittleEndianExplicit;
  const DcmRepresentationParameter* parameter = nullptr;
  if (auto* pixels = dynamic_cast<DcmPixelData*>(data)) pixels->getCurrentRepresentationKey(xfer, parameter);
  // Encapsulated pixels cannot be sliced by byte offset, so only native data with one 8-bit sample
  // and non-zero size passes.
  if (DcmXfer(xfer).isEncapsulated() || !ds.GetUint16(0x00280002, samples) || !ds.GetUint16(0x00280010, rows) ||
      !ds.GetUint16(0x00280011, columns) || !ds.GetUint16(0x00280100, bits) || samples != 1 || bits != 8 ||
      rows == 0 || columns == 0) {
    why = "the film's pixels are not one 8-bit sample";
    return false;
  }
  // One byte per pixel: 512 × 512 gives 262144 bytes, and 3 frames then need 786432 bytes of pixel
  // data.
  const uint64_t frameBytes = uint64_t(rows) * columns;
  if (frameBytes * uint64_t(frames) > data->getLength()) {
    why = "the film file holds fewer pixels than its frames need";
    return false;
  }

  SODcmFilmBox box;
  ToClient(FilmEnum::Orientation, p.filmOrient, box.orientation);
  ToClient(FilmEnum::Size, p.filmSize, box.filmSize);
  ToClient(FilmEnum::Magnification, p.magnificationType, box.magnification);
  const bool colour = session.printType == SODcmPrintType_Color;
  for (int i = 0; i < frames; ++i) {
    // A frame is read only when its image box is sent; colour repeats each grey value in place,
    // from the end, over the grey frame read into the buffer's start.
    auto read = [data, i, frameBytes, colour](unsigned char* into) {
      if (data->getPartialValue(into, static_cast<Uint32>(frameBytes * i), static_cast<Uint32>(frameBytes)).bad())
        return false;
      // For colour the buffer holds three bytes per pixel. Going from the last pixel down, k = 1
      // reads into[1] before writing into[3..5], and k = 0 writes into[0..2] last. So no grey
      // value is overwritten before it is copied. For grey, k starts at 0 and the loop does
      // nothing.
      for (uint64_t k = colour ? frameBytes : 0; k-- > 0;) into[3 * k] = into[3 * k + 1] = into[3 * k + 2] = into[k];
      return true;
    };
    // Each frame gets its own copy of the shared film settings with one image box.
    SODcmFilmBox film = box;
    film.imageBoxes.push_back({rows, columns, colour ? 3 : 1, nullptr, read});
    session.filmBoxes.push_back(std::move(film));
  }
  return true;
}

}  // namespace filmfile
