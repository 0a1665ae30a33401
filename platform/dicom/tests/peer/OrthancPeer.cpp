/*
 * Writes an Orthanc configuration into a fresh temporary folder and starts Orthanc on it. Storage
 * and index live under that folder, DICOM runs on a free loopback port with HTTP off, and each
 * station is declared as a modality at 127.0.0.1.
 */
#include "OrthancPeer.h"

#include "TestSupport.h"

#include <fstream>

namespace peer {

OrthancPeer::OrthancPeer(const std::vector<std::pair<std::string, int>>& stations) {
  dir = orvanta::test::MakeTempDir("orthanc");
  port = orvanta::test::FreeLoopbackPort();
  std::filesystem::path config = dir / "orthanc.json";
  std::ofstream out(config);
  out << "{\n"
      << "  \"Name\": \"OrvantaPeerTest\",\n"
      << "  \"StorageDirectory\": \"" << (dir / "storage").string() << "\",\n"
      << "  \"IndexDirectory\": \"" << (dir / "index").string() << "\",\n"
      << "  \"Plugins\": [],\n"
      << "  \"HttpServerEnabled\": false,\n"
      << "  \"RemoteAccessAllowed\": false,\n"
      << "  \"DicomServerEnabled\": true,\n"
      << "  \"DicomAet\": \"" << kAETitle << "\",\n"
      << "  \"DicomPort\": " << port << ",\n"
      << "  \"DicomModalities\": {";
  // Stations are keyed station0, station1 and so on by position, with commas only between entries,
  // so an empty list still gives a valid empty object.
  for (size_t i = 0; i < stations.size(); ++i)
    out << (i ? ", " : " ") << "\"station" << i << "\": [\"" << stations[i].first << "\", \"127.0.0.1\", "
        << stations[i].second << "]";
  out << " },\n"
      << "  \"SaveJobs\": false\n"
      << "}\n";
  // Closing flushes the file before Orthanc is started and reads it.
  out.close();
  process = std::make_unique<PeerProcess>(std::vector<std::string>{"Orthanc", config.string()}, dir / "orthanc.log");
}

}  // namespace peer
