/*
 * Drives DICOM basic print management as the requesting side over a single association. Print
 * offers the grayscale or colour meta SOP class, creates a film session, then for each film
 * creates a film box, fills its image boxes with N-SET, prints it with N-ACTION and deletes it,
 * and finally deletes the session. PrintSCU turns each N-service into one request/response
 * exchange in Exchange, which records every failure in the shared CallScope, so callers only have
 * to stop on false. GetPrinterInstance uses the same open/close path for one N-GET of the Printer
 * instance. Both calls run inside CallScope::Run with the CallGuard, and a call succeeds only if
 * the guard was not interrupted.
 */
#include "SODcmPrint.h"

#include "DcmObjectSink.h"
#include "SODcmConvert.h"
#include "SODcmNetUtil.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrpobw.h>
#include <dcmtk/dcmnet/scu.h>

#include <cstring>

namespace {

// Success, and the warnings after which the printer still does the job.
bool Accepted(Uint16 status) {
  // Worked cases: 0xB605 masks to 0xB600, so it is logged and accepted; 0xC600 masks to 0xC600, so
  // it is refused.
  if (status == 0x0000) return true;
  if ((status & 0xFF00) == 0xB600 || status == 0x0107 || status == 0x0116) {
    SOLog::Warning("printer warning 0x%04X", status);
    return true;
  }
  return false;
}

// Used only to name requests in error texts; any command not listed falls to the default and is
// labelled N-DELETE.
const char* RequestName(Uint16 command) {
  switch (command) {
    case DIMSE_N_CREATE_RQ:
      return "N-CREATE";
    case DIMSE_N_SET_RQ:
      return "N-SET";
    case DIMSE_N_GET_RQ:
      return "N-GET";
    case DIMSE_N_ACTION_RQ:
      return "N-ACTION";
    default:
      return "N-DELETE";
  }
}

// What differs between grayscale and colour jobs; samples is matched against each image's
// samplesPerPixel in ImageFits.
struct Classes {
  const char* meta;
  const char* imageBox;
  DcmTagKey imageSequence;
  const char* photometric;
  int samples;
};

// Any value other than SODcmPrintType_Color, including an out-of-range int from
// GetPrinterInstance, gets grayscale.
Classes ClassesFor(int printType) {
  if (printType == SODcmPrintType_Color)
    return {UID_BasicColorPrintManagementMetaSOPClass, UID_BasicColorImageBoxSOPClass,
            DCM_BasicColorImageSequence, "RGB", 3};
  return {UID_BasicGrayscalePrintManagementMetaSOPClass, UID_BasicGrayscaleImageBoxSOPClass,
          DCM_BasicGrayscaleImageSequence, "MONOCHROME2", 1};
}

// Inserts only when Convert found a DICOM term; false on either failure, which callers turn into a
// kInvalid error.
template <class Enum>
bool PutConverted(DcmDataset& ds, const DcmTagKey& tag, Enum value) {
  std::string text;
  return SODcmConvert::Convert(value, text) && ds.putAndInsertString(tag, text.c_str()).good();
}

// strlcpy truncates to size - 1 characters and always terminates, so a long UID is cut to fit the
// fixed-size message field.
void CopyUID(char* out, size_t size, const char* uid) {
  OFStandard::strlcpy(out, uid, size);
}

// The N-services of print management over one association of the meta SOP class.
class PrintSCU : public sodcm::LayeredSCU<DcmSCU> {
 public:
  // Holds the scope by reference, so a PrintSCU must not outlive the CallScope whose Run creates
  // it.
  PrintSCU(sodcm::CallGuard& guard, sodcm::CallScope& scope) : LayeredSCU(guard), scope_(scope) {}

  // Presentation context accepted for the meta SOP class; 0 until Open succeeds, and every request
  // is sent on it.
  T_ASC_PresentationContextID meta = 0;
  sodcm::CallScope& Scope() { return scope_; }

  // One request and its response, true when the printer accepted it; a failure is the scope's.
  bool Exchange(T_DIMSE_Message& rq, DcmDataset* data, std::unique_ptr<DcmDataset>* rspData = nullptr,
                std::string* affectedInstance = nullptr) {
    OFCondition cond = sendDIMSEMessage(meta, &rq, data);
    T_ASC_PresentationContextID presID = 0;
    T_DIMSE_Message rsp;
    DcmDataset* detail = nullptr;
    if (cond.good()) cond = receiveDIMSECommand(&presID, &rsp, &detail);
    // The status detail dataset of the response is read but not used.
    delete detail;
    if (cond.bad()) {
      scope_.Fail(cond);
      return false;
    }
    const char* request = RequestName(rq.CommandField);
    // A response's command field is its request's with the top bit set, e.g. N-SET-RQ 0x0120
    // expects 0x8120.
    if (rsp.CommandField != static_cast<T_DIMSE_Command>(rq.CommandField | 0x8000)) {
      scope_.Fail(SODcmNetError::kNetwork,
                  std::string("the printer answered ") + request + " with another message");
      return false;
    }
    // 0xFFFF is not accepted, so a response type not handled below counts as refused.
    Uint16 status = 0xFFFF;
    T_DIMSE_DataSetType dataType = DIMSE_DATASET_NULL;
    switch (rsp.CommandField) {
      case DIMSE_N_CREATE_RSP:
        status = rsp.msg.NCreateRSP.DimseStatus;
        dataType = rsp.msg.NCreateRSP.DataSetType;
        if (affectedInstance && (rsp.msg.NCreateRSP.opts & O_NCREATE_AFFECTEDSOPINSTANCEUID))
          *affectedInstance = rsp.msg.NCreateRSP.AffectedSOPInstanceUID;
        break;
      case DIMSE_N_SET_RSP:
        status = rsp.msg.NSetRSP.DimseStatus;
        dataType = rsp.msg.NSetRSP.DataSetType;
        break;
      case DIMSE_N_GET_RSP:
        status = rsp.msg.NGetRSP.DimseStatus;
        dataType = rsp.msg.NGetRSP.DataSetType;
        break;
      case DIMSE_N_ACTION_RSP:
        status = rsp.msg.NActionRSP.DimseStatus;
        dataType = rsp.msg.NActionRSP.DataSetType;
        break;
      case DIMSE_N_DELETE_RSP:
        status = rsp.msg.NDeleteRSP.DimseStatus;
        dataType = rsp.msg.NDeleteRSP.DataSetType;
        break;
      default:
        break;
    }
    // The dataset is read whatever the status, and dropped when the caller passed no rspData.
    if (dataType != DIMSE_DATASET_NULL) {
      DcmReadOutcome outcome;
      std::unique_ptr<DcmDataset> ds =
          sodcm::ReceiveDataset(sodcm::AssociationOf(*this), getDIMSEBlockingMode(),
                                static_cast<int>(getDIMSETimeout()), presID, outcome, cond);
      if (cond.bad()) {
        scope_.Fail(cond);
        return false;
      }
      if (!ds) {
        scope_.Fail(SODcmNetError::kNetwork,
                    std::string("the printer's answer to ") + request + " cannot be read: " + outcome.why);
        return false;
      }
      // When no dataset came, *rspData is left as the caller had it.
      if (rspData) *rspData = std::move(ds);
    }
    // A refused status is recorded with the request's name, so GetError can report which step the
    // printer refused.
    if (!Accepted(status)) {
      scope_.FailStatus(request, status);
      return false;
    }
    return true;
  }

  bool Create(const char* sopClass, DcmDataset& data, std::string& instance,
              std::unique_ptr<DcmDataset>* rspData) {
    T_DIMSE_Message rq{};
    rq.CommandField = DIMSE_N_CREATE_RQ;
    // Message IDs count up from 1 for each request of this PrintSCU, that is, of this association.
    rq.msg.NCreateRQ.MessageID = ++messageID_;
    CopyUID(rq.msg.NCreateRQ.AffectedSOPClassUID, sizeof rq.msg.NCreateRQ.AffectedSOPClassUID, sopClass);
    rq.msg.NCreateRQ.DataSetType = DIMSE_DATASET_PRESENT;
    if (!Exchange(rq, &data, rspData, &instance)) return false;
    // No instance UID is proposed in the request, so the created instance is known only from the
    // response's Affected SOP Instance UID; without it no later N-SET, N-ACTION or N-DELETE has a
    // target.
    if (instance.empty()) scope_.Fail(SODcmNetError::kNetwork, "the printer named no instance it created");
    return !instance.empty();
  }

  bool Set(const char* sopClass, const std::string& instance, DcmDataset& data) {
    T_DIMSE_Message rq{};
    rq.CommandField = DIMSE_N_SET_RQ;
    rq.msg.NSetRQ.MessageID = ++messageID_;
    CopyUID(rq.msg.NSetRQ.RequestedSOPClassUID, sizeof rq.msg.NSetRQ.RequestedSOPClassUID, sopClass);
    CopyUID(rq.msg.NSetRQ.RequestedSOPInstanceUID, sizeof rq.msg.NSetRQ.RequestedSOPInstanceUID,
            instance.c_str());
    rq.msg.NSetRQ.DataSetType = DIMSE_DATASET_PRESENT;
    return Exchange(rq, &data);
  }

  bool Action(const char* sopClass, const std::string& instance, Uint16 actionType) {
    T_DIMSE_Message rq{};
    rq.CommandField = DIMSE_N_ACTION_RQ;
    rq.msg.NActionRQ.MessageID = ++messageID_;
    CopyUID(rq.msg.NActionRQ.RequestedSOPClassUID, sizeof rq.msg.NActionRQ.RequestedSOPClassUID, sopClass);
    CopyUID(rq.msg.NActionRQ.RequestedSOPInstanceUID, sizeof rq.msg.NActionRQ.RequestedSOPInstanceUID,
            instance.c_str());
    rq.msg.NActionRQ.ActionTypeID = actionType;
    rq.msg.NActionRQ.DataSetType = DIMSE_DATASET_NULL;
    return Exchange(rq, nullptr);
  }

  bool Delete(const char* sopClass, const std::string& instance) {
    T_DIMSE_Message rq{};
    rq.CommandField = DIMSE_N_DELETE_RQ;
    rq.msg.NDeleteRQ.MessageID = ++messageID_;
    CopyUID(rq.msg.NDeleteRQ.RequestedSOPClassUID, sizeof rq.msg.NDeleteRQ.RequestedSOPClassUID, sopClass);
    CopyUID(rq.msg.NDeleteRQ.RequestedSOPInstanceUID, sizeof rq.msg.NDeleteRQ.RequestedSOPInstanceUID,
            instance.c_str());
    rq.msg.NDeleteRQ.DataSetType = DIMSE_DATASET_NULL;
    return Exchange(rq, nullptr);
  }

  // Without an attribute list the printer sends all it has: printers that lack one of the
  // attributes we read (dcmprscp has no Printer Name) would refuse a list naming it.
  bool GetPrinter(std::unique_ptr<DcmDataset>& attributes) {
    T_DIMSE_Message rq{};
    rq.CommandField = DIMSE_N_GET_RQ;
    rq.msg.NGetRQ.MessageID = ++messageID_;
    CopyUID(rq.msg.NGetRQ.RequestedSOPClassUID, sizeof rq.msg.NGetRQ.RequestedSOPClassUID,
            UID_PrinterSOPClass);
    CopyUID(rq.msg.NGetRQ.RequestedSOPInstanceUID, sizeof rq.msg.NGetRQ.RequestedSOPInstanceUID,
            UID_PrinterSOPInstance);
    rq.msg.NGetRQ.DataSetType = DIMSE_DATASET_NULL;
    // An empty attribute list asks the printer for every attribute.
    rq.msg.NGetRQ.ListCount = 0;
    rq.msg.NGetRQ.AttributeIdentifierList = nullptr;
    return Exchange(rq, nullptr, &attributes);
  }

  // Opens the association; false when the printer does not take the meta SOP class.
  bool Open(const sodcm::PeerSettings& peer, const char* metaClass) {
    peer.ApplyTo(*this);
    // Largest PDU this side will accept, 65536 bytes.
    setMaxReceivePDULength(65536);
    sodcm::OfferUncompressed(*this, metaClass);
    const OFCondition cond = Associate();
    // findPresentationContextID gives 0 when the printer accepted the association but not the meta
    // class.
    if (cond.good()) meta = findPresentationContextID(metaClass, "");
    // The failure is the association error when there is one; otherwise the meta class was
    // refused.
    if (meta == 0) scope_.Fail(cond.bad() ? cond : OFCondition(NET_EC_NoAcceptablePresentationContexts));
    return meta != 0;
  }

  // Only a successful call that is still connected is released; every other case, including a
  // failed Open, is aborted.
  void Close(bool ok) {
    if (ok && isConnected())
      releaseAssociation();
    else
      Abort();
  }

 private:
  sodcm::CallScope& scope_;
  Uint16 messageID_ = 0;
};

// Rows and Columns are sent as 16-bit values, hence 1..65535. Example: a 3-sample RGB image in a
// grayscale job does not fit.
bool ImageFits(const SODcmImageBox& image, const Classes& classes) {
  return (image.pixels || image.read) && image.rows > 0 && image.rows <= 0xFFFF && image.columns > 0 &&
         image.columns <= 0xFFFF && image.samplesPerPixel == classes.samples;
}

bool PrintFilm(PrintSCU& scu, const SODcmFilmBox& film, const std::string& session, const Classes& classes) {
  // Every image is checked before anything is created, so a film that does not fit leaves no film
  // box on the printer.
  for (const SODcmImageBox& image : film.imageBoxes)
    if (!ImageFits(image, classes)) {
      scu.Scope().Fail(SODcmNetError::kInvalid, "an image does not fit the film's print type");
      return false;
    }

  DcmDataset box;
  box.putAndInsertString(DCM_ImageDisplayFormat, film.imageDisplayFormat.c_str());
  if (!PutConverted(box, DCM_FilmOrientation, film.orientation) ||
      !PutConverted(box, DCM_FilmSizeID, film.filmSize) ||
      !PutConverted(box, DCM_MagnificationType, film.magnification)) {
    scu.Scope().Fail(SODcmNetError::kInvalid,
                     "the film's orientation, size or magnification has no DICOM term");
    return false;
  }
  DcmItem* ref = nullptr;
  // Item number -2 appends a new item to the sequence.
  box.findOrCreateSequenceItem(DCM_ReferencedFilmSessionSequence, ref, -2);
  ref->putAndInsertString(DCM_ReferencedSOPClassUID, UID_BasicFilmSessionSOPClass);
  ref->putAndInsertString(DCM_ReferencedSOPInstanceUID, session.c_str());
  std::string filmBox;
  std::unique_ptr<DcmDataset> created;
  // The film box's N-CREATE response dataset is needed because its Referenced Image Box Sequence
  // names the boxes to fill.
  if (!scu.Create(UID_BasicFilmBoxSOPClass, box, filmBox, &created) || !created) return false;

  bool ok = true;
  // Image i goes into the i-th referenced box at position i + 1. Example: two images on
  // "STANDARD\1,1", which has one box, fail when i = 1.
  for (size_t i = 0; ok && i < film.imageBoxes.size(); ++i) {
    DcmItem* boxRef = nullptr;
    OFString imageBox;
    if (created->findAndGetSequenceItem(DCM_ReferencedImageBoxSequence, boxRef, static_cast<signed long>(i))
            .bad() ||
        boxRef->findAndGetOFString(DCM_ReferencedSOPInstanceUID, imageBox).bad()) {
      scu.Scope().Fail(SODcmNetError::kInvalid, "the film has more images than its display format has boxes");
      ok = false;
      break;
    }
    const SODcmImageBox& image = film.imageBoxes[i];
    DcmDataset set;
    set.putAndInsertUint16(DCM_ImageBoxPosition, static_cast<Uint16>(i + 1));
    DcmItem* pixels = nullptr;
    set.findOrCreateSequenceItem(classes.imageSequence, pixels, -2);
    pixels->putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(classes.samples));
    pixels->putAndInsertString(DCM_PhotometricInterpretation, classes.photometric);
    // Planar configuration 0 means interleaved RGB samples.
    if (classes.samples == 3) pixels->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    pixels->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(image.rows));
    pixels->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(image.columns));
    pixels->putAndInsertString(DCM_PixelAspectRatio, "1\\1");
    pixels->putAndInsertUint16(DCM_BitsAllocated, 8);
    pixels->putAndInsertUint16(DCM_BitsStored, 8);
    pixels->putAndInsertUint16(DCM_HighBit, 7);
    pixels->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // Example: 512 x 512 x 3 gives 786432 bytes; with rows and columns at most 65535, the product
    // is computed in unsigned long.
    const unsigned long length = static_cast<unsigned long>(image.rows) * image.columns * classes.samples;
    auto* data = new DcmPolymorphOBOW(DCM_PixelData);
    Uint8* into = nullptr;
    // The element is inserted before allocation, so the item owns it even if allocation then
    // fails.
    pixels->insert(data);
    if (data->createUint8Array(length, into).bad() || !into) {
      scu.Scope().Fail(SODcmNetError::kInvalid, "no memory for an image's pixels");
      ok = false;
      break;
    }
    // When both are set, pixels wins over read. read must fill exactly length bytes.
    if (image.pixels) {
      std::memcpy(into, image.pixels, length);
    } else if (!image.read(into)) {
      scu.Scope().Fail(SODcmNetError::kInvalid, "an image's pixels cannot be read");
      ok = false;
      break;
    }
    // A refused N-SET ends the loop, and the film is then deleted without being printed.
    ok = scu.Set(classes.imageBox, imageBox.c_str(), set);
  }
  // Print the film (action 1), then free it on the printer whatever happened.
  ok = ok && scu.Action(UID_BasicFilmBoxSOPClass, filmBox, 1);
  return scu.Delete(UID_BasicFilmBoxSOPClass, filmBox) && ok;
}

}  // namespace

// Peer settings and guard live on the heap, so the header needs only forward declarations of them.
SODcmPrint::SODcmPrint()
    : peer_(std::make_unique<sodcm::PeerSettings>()), guard_(std::make_unique<sodcm::CallGuard>()) {}

SODcmPrint::~SODcmPrint() = default;

// A false result leaves peer_->valid unset, and Print and GetPrinterInstance then refuse to
// connect.
bool SODcmPrint::Init(const char* host, int port, const char* calledAE, const char* callingAE) {
  return peer_->Set(host, port, calledAE, callingAE);
}

// Acts through the guard shared with the running call's scope and PrintSCU.
void SODcmPrint::Cancel() {
  guard_->Cancel(0);
}

bool SODcmPrint::Print(const SODcmFilmSession& session, SODcmPrintStatus& status) {
  // Set first, so every early return below reports failure.
  status = PRINTSTATUS_FAILURE;
  if (!peer_->valid) return sodcm::RefuseCall(error_, "print", "no valid printer is set");
  if (session.filmBoxes.empty() || session.numberOfCopies < 1)
    return sodcm::RefuseCall(error_, "print", "the job has no film or no copy");
  const Classes classes = ClassesFor(session.printType);
  // Each film and each image box is an object of the whole-call deadline.
  size_t objects = session.filmBoxes.size();
  // Example: two films with 4 and 6 images give 2 + 10 = 12 objects.
  for (const SODcmFilmBox& film : session.filmBoxes) objects += film.imageBoxes.size();
  sodcm::CallScope scope(*guard_, error_, "print", *peer_, objects);
  return scope.Run([&] {
    PrintSCU scu(*guard_, scope);
    // Close(false) aborts whatever Open left behind.
    if (!scu.Open(*peer_, classes.meta)) {
      scu.Close(false);
      return false;
    }

    DcmDataset attributes;
    attributes.putAndInsertString(DCM_NumberOfCopies, std::to_string(session.numberOfCopies).c_str());
    bool ok = PutConverted(attributes, DCM_PrintPriority, session.priority) &&
              (!session.medium || PutConverted(attributes, DCM_MediumType, *session.medium));
    if (!ok) scope.Fail(SODcmNetError::kInvalid, "the job's priority or medium has no DICOM term");
    std::string filmSession;
    // The session's N-CREATE response dataset is not needed, only its instance UID.
    ok = ok && scu.Create(UID_BasicFilmSessionSOPClass, attributes, filmSession, nullptr);
    if (ok) {
      for (const SODcmFilmBox& film : session.filmBoxes) {
        // The first failing film stops the remaining films.
        ok = PrintFilm(scu, film, filmSession, classes);
        if (!ok) break;
      }
      // Once the session exists, it is deleted even after a failed film.
      ok = scu.Delete(UID_BasicFilmSessionSOPClass, filmSession) && ok;
    }
    scu.Close(ok);
    // A job the printer fully accepted still fails if Cancel interrupted the call.
    ok = ok && !guard_->Interrupted();
    if (ok) status = PRINTSTATUS_DONE;
    return ok;
  });
}

bool SODcmPrint::GetPrinterInstance(SODcmPrinter& printer, int printType) {
  // Reset first, so a failed call leaves every field empty.
  printer = SODcmPrinter{};
  if (!peer_->valid) return sodcm::RefuseCall(error_, "printer status", "no valid printer is set");
  sodcm::CallScope scope(*guard_, error_, "printer status", *peer_);
  return scope.Run([&] {
    PrintSCU scu(*guard_, scope);
    std::unique_ptr<DcmDataset> attributes;
    // printType only chooses which meta class is offered for the association.
    bool ok = scu.Open(*peer_, ClassesFor(printType).meta) && scu.GetPrinter(attributes);
    // An attribute the printer did not send leaves its field empty.
    if (ok && attributes) {
      OFString value;
      if (attributes->findAndGetOFString(DCM_PrinterStatus, value).good()) printer.status = value.c_str();
      if (attributes->findAndGetOFString(DCM_PrinterStatusInfo, value).good())
        printer.statusInfo = value.c_str();
      if (attributes->findAndGetOFString(DCM_PrinterName, value).good()) printer.name = value.c_str();
    }
    scu.Close(ok);
    return ok && !guard_->Interrupted();
  });
}
