/*
 * Turns a DICOM object, or a stored study's records, into flat InstanceInfo records.
 * GetInstanceInfo reads the study, series and instance attributes from one dataset and derives the
 * study id and the sort keys from them. It then converts the free texts to UTF-8 through
 * ConvertTexts, whose per-thread cache skips repeated conversions. GetInstanceInfos instead copies
 * fields already held in a PatientRecord into one record per instance, without reading any file.
 */
#include <array>
#include <cstdlib>
#include <iterator>

#include "SODcmDataset.h"
#include "SODcmFile.h"
#include "SODcmTags.h"
#include "StoreLayout.h"
#include "StoreUtil.h"

namespace {

// Value index 0 reads only the first of several backslash-separated values, unlike ReadWhole.
void Read(const SODcmDataset& ds, unsigned long tag, std::string& field) { ds.GetString(tag, field, 0); }

// The whole value, all its backslash-separated values included.
void ReadWhole(const SODcmDataset& ds, unsigned long tag, std::string& field) {
  const char* value = nullptr;
  // A missing attribute or a null value leaves field as it was.
  if (ds.GetString(tag, value) && value) field = value;
}

int ReadNumber(const SODcmDataset& ds, unsigned long tag, const std::string& text) {
  int number = 0;
  // An empty text skips the lookup and gives 0.
  if (!text.empty()) ds.GetInt32(tag, number, 0);
  return number;
}

// Converts the five free texts to UTF-8 through the toolkit, in the file's character set (the
// legacy one where the file declares none or its bytes do not fit the declared one). The body
// part rides in Patient Comments, a text attribute the conversion converts.
// The objects of a series carry the same texts, so each thread keeps its last conversion and
// reuses it while the character sets and the texts are those it was made from.
void ConvertTexts(const std::string& charset, InstanceInfo& info) {
  struct Field {
    unsigned long tag;
    std::string* text;
  };
  const Field fields[] = {{dcmtag::PatientName, &info.patientName},
                          {dcmtag::StudyDescription, &info.studyDescription},
                          {dcmtag::SeriesDescription, &info.seriesDescription},
                          {dcmtag::PatientComments, &info.bodyPartExamined},
                          {dcmtag::InstitutionName, &info.institutionName}};
  constexpr size_t kFields = std::size(fields);
  struct Conversion {
    std::string charset, legacy;
    std::array<std::string, kFields> from, to;
    bool made = false;
  };
  // Kept per thread, so threads converting at the same time share no cache and need no lock around
  // it.
  thread_local Conversion last;
  // Part of the cache key: a change of the legacy set invalidates the cached conversion.
  const std::string legacy = SODcmDataset::GetLegacyCharacterSet();
  bool same = last.made && last.charset == charset && last.legacy == legacy;
  // A hit needs the charset, the legacy set and all five input texts to equal those of the last
  // conversion.
  for (size_t i = 0; same && i < kFields; ++i) same = last.from[i] == *fields[i].text;
  if (same) {
    for (size_t i = 0; i < kFields; ++i) *fields[i].text = last.to[i];
    return;
  }
  // Cleared before rebuilding, so an exception midway leaves no half-filled entry marked usable.
  last.made = false;
  for (size_t i = 0; i < kFields; ++i) last.from[i] = *fields[i].text;
  SODcmDataset texts;
  // Left unset when empty, so the conversion takes the legacy set.
  if (!charset.empty()) texts.SetString(dcmtag::SpecificCharacterSet, charset);
  for (const Field& f : fields) texts.SetString(f.tag, *f.text);
  texts.ConvertToUTF8();
  // ReadWhole keeps every value of a multi-valued text after conversion.
  for (const Field& f : fields) ReadWhole(texts, f.tag, *f.text);
  for (size_t i = 0; i < kFields; ++i) last.to[i] = *fields[i].text;
  last.charset = charset;
  last.legacy = legacy;
  last.made = true;
}

}  // namespace

bool GetInstanceInfo(SODcmFile* file, InstanceInfo& info) {
  // A null file gives false with info untouched.
  if (!file) return false;
  const SODcmDataset& ds = *file->GetDataset();
  // Some thirty attributes are read per received object: one walk of the elements, not one each.
  SODcmDataset::Indexed indexed(ds);
  Read(ds, dcmtag::StudyInstanceUID, info.studyUID);
  info.studyUID = StoreLayout::TrimUID(info.studyUID);
  Read(ds, dcmtag::StudyID, info.studyID);
  Read(ds, dcmtag::AccessionNumber, info.accessionNumber);
  Read(ds, dcmtag::StudyDate, info.studyDate);
  Read(ds, dcmtag::StudyTime, info.studyTime);
  Read(ds, dcmtag::StudyDescription, info.studyDescription);
  Read(ds, dcmtag::PatientName, info.patientName);
  Read(ds, dcmtag::PatientID, info.patientID);
  Read(ds, dcmtag::PatientBirthDate, info.patientBirthDate);
  Read(ds, dcmtag::PatientSex, info.patientSex);
  Read(ds, dcmtag::PatientAge, info.patientAge);
  // Derived from the patient ID and the trimmed study UID, so both must be read first.
  info.sid = StoreLayout::StudyId(info.patientID, info.studyUID);

  Read(ds, dcmtag::SeriesInstanceUID, info.seriesUID);
  info.seriesUID = StoreLayout::TrimUID(info.seriesUID);
  Read(ds, dcmtag::SeriesNumber, info.seriesNumber);
  Read(ds, dcmtag::SeriesDate, info.seriesDate);
  Read(ds, dcmtag::Modality, info.modality);
  Read(ds, dcmtag::SliceThickness, info.sliceThickness);
  ReadWhole(ds, dcmtag::ImageType, info.imageType);
  Read(ds, dcmtag::SeriesDescription, info.seriesDescription);
  Read(ds, dcmtag::BodyPartExamined, info.bodyPartExamined);
  Read(ds, dcmtag::InstitutionName, info.institutionName);
  // The series number is read as a number from the dataset, not parsed from the text; an empty
  // number gives 0.
  info.seriesKey =
      StoreLayout::SeriesKey(ReadNumber(ds, dcmtag::SeriesNumber, info.seriesNumber), info.seriesUID);

  Read(ds, dcmtag::SOPClassUID, info.sopClassUID);
  Read(ds, dcmtag::SOPInstanceUID, info.sopInstanceUID);
  info.sopInstanceUID = StoreLayout::TrimUID(info.sopInstanceUID);
  Read(ds, dcmtag::InstanceNumber, info.instanceNumber);
  info.instanceKey = StoreLayout::InstanceKey(ReadNumber(ds, dcmtag::InstanceNumber, info.instanceNumber),
                                              info.sopInstanceUID);
  // For sid "S" and series key "K", this gives "S_K".
  info.sidSeriesKey = info.sid + "_" + info.seriesKey;

  std::string charset;
  ReadWhole(ds, dcmtag::SpecificCharacterSet, charset);
  // Runs last, after every text was read in the file's own encoding.
  ConvertTexts(charset, info);
  // Success needs only a study UID; the other UIDs may still be empty here.
  return !info.studyUID.empty();
}

bool GetInstanceInfos(const PatientRecord& study, std::vector<InstanceInfo>& out) {
  out.clear();
  InstanceInfo info;
  // Copies the study's shared fields into the base part once. The series and instance fields below
  // are overwritten each round, and the record is copied once per instance.
  static_cast<StudyFields&>(info) = study;
  info.sid = StoreLayout::StudyId(study.patientID, study.studyUID);
  info.archivePath = study.storePath;
  info.studyPath = study.storePath;
  for (const SeriesRecord& series : study.series) {
    info.seriesUID = series.seriesUID;
    info.seriesNumber = series.seriesNumber;
    info.seriesDate = series.seriesDate;
    info.modality = series.modality;
    info.sliceThickness = series.sliceThickness;
    info.imageType = series.imageType;
    info.seriesDescription = series.seriesDescription;
    info.bodyPartExamined = series.bodyPartExamined;
    info.institutionName = series.institutionName;
    // atoi turns a non-numeric series number into 0.
    info.seriesKey = StoreLayout::SeriesKey(std::atoi(series.seriesNumber.c_str()), series.seriesUID);
    info.sidSeriesKey = info.sid + "_" + info.seriesKey;
    info.seriesPath = series.storePath;
    for (const InstanceRecord& instance : series.instances) {
      info.sopClassUID = instance.sopClassUID;
      info.sopInstanceUID = instance.sopInstanceUID;
      info.instanceNumber = instance.instanceNumber;
      info.instanceKey = StoreLayout::InstanceKey(std::atoi(instance.instanceNumber.c_str()), instance.sopInstanceUID);
      info.filePath = instance.storePath;
      out.push_back(info);
    }
  }
  // Always true; a study with no series or instances gives an empty out.
  return true;
}
