#include "DcmDoor.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcistrmb.h>

#include <exception>

#include "DcmTagOrder.h"

std::unique_ptr<DcmDataset> DcmDoor::ReadDataset(const std::vector<std::span<const char>>& pieces,
                                                 E_TransferSyntax xfer, DcmReadOutcome& outcome) {
  std::string bytes;
  for (const std::span<const char>& piece : pieces) bytes.append(piece.data(), piece.size());
  const DcmXfer syntax(xfer);
  if (syntax.getStreamCompression() == ESC_none) {
    DcmTagOrder order(syntax.isExplicitVR(), syntax.getByteOrder() == EBO_BigEndian);
    order.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (order.TooDeep() || !order.Whole()) {
      outcome = {order.TooDeep() ? DcmVerdict::kRefused : DcmVerdict::kTorn,
                 order.TooDeep() ? "its sequences nest too deep" : "its data set does not end with its last element"};
      return nullptr;
    }
  }
  auto dataset = std::make_unique<DcmDataset>();
  try {
    DcmInputBufferStream in;
    in.setBuffer(bytes.data(), offile_off_t(bytes.size()));
    in.setEos();
    dataset->transferInit();
    const OFCondition result = dataset->read(in, xfer, EGL_noChange);
    dataset->transferEnd();
    in.releaseBuffer();
    if (result.bad()) {
      outcome = {DcmVerdict::kRefused, std::string("it cannot be parsed: ") + result.text()};
      return nullptr;
    }
  } catch (const std::exception& e) {
    outcome = {DcmVerdict::kRefused, std::string("the toolkit failed reading it: ") + e.what()};
    return nullptr;
  }
  outcome = {DcmVerdict::kRead, {}};
  return dataset;
}
