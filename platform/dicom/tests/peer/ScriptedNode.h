#pragma once

// A storage node on its own thread for tests that script how it answers: it takes the given SOP
// classes in the given transfer syntaxes, answers each C-STORE as its script says and keeps the
// SOP Instance UIDs of what it stored. Serves until destroyed.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dstorscp.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace peer {

class ScriptedNode final : public DcmStorageSCP {
 public:
  struct Script {
    // When a C-STORE's command comes, before its data set is read; false aborts the association.
    std::function<bool(const std::string& instance)> command = [](const std::string&) { return true; };
    // The status the stored object is answered with; success keeps its UID.
    std::function<Uint16(const std::string& instance)> status = [](const std::string&) {
      return Uint16(STATUS_Success);
    };
  };

  ScriptedNode(const char* aeTitle, const std::vector<const char*>& sopClasses,
               const std::vector<const char*>& syntaxes, Script script)
      : script_(std::move(script)) {
    port = orvanta::test::FreeLoopbackPort();
    setPort(static_cast<Uint16>(port));
    setAETitle(aeTitle);
    OFList<OFString> offered;
    for (const char* syntax : syntaxes) offered.push_back(syntax);
    for (const char* sopClass : sopClasses) addPresentationContext(sopClass, offered);
    setOutputDirectory(orvanta::test::MakeTempDir("scripted-node").c_str());
    setConnectionBlockingMode(DUL_NOBLOCK);
    setConnectionTimeout(1);
    thread_ = std::thread([this] { listen(); });
  }
  ~ScriptedNode() override {
    stop_ = true;
    thread_.join();
  }

  int port = 0;
  std::set<std::string> Stored() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_;
  }

 protected:
  OFCondition handleIncomingCommand(T_DIMSE_Message* message,
                                    const DcmPresentationContextInfo& info) override {
    if (message->CommandField == DIMSE_C_STORE_RQ && !script_.command(Uid(message->msg.CStoreRQ))) {
      abortAssociation();
      return DUL_PEERABORTEDASSOCIATION;
    }
    return DcmStorageSCP::handleIncomingCommand(message, info);
  }
  Uint16 checkAndProcessSTORERequest(const T_DIMSE_C_StoreRQ& request, DcmFileFormat&) override {
    const std::string uid = Uid(request);
    const Uint16 status = script_.status(uid);
    if (status == STATUS_Success) {
      std::lock_guard<std::mutex> lock(mutex_);
      stored_.insert(uid);
    }
    return status;
  }
  OFBool stopAfterConnectionTimeout() override { return stop_.load(); }

 private:
  // An odd-length UID is padded with a space, which the command carries.
  static std::string Uid(const T_DIMSE_C_StoreRQ& request) {
    std::string uid = request.AffectedSOPInstanceUID;
    while (!uid.empty() && uid.back() == ' ') uid.pop_back();
    return uid;
  }

  const Script script_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards stored_
  std::set<std::string> stored_;
  std::thread thread_;
};

}  // namespace peer
