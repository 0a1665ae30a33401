/*
 * Tests the printer list kept in an XML file. Every record field must survive a save and a reload,
 * with enum fields written as text names. Hand-written or broken files must read with defaults and
 * at most one default printer. Adding, replacing and removing must keep one default, save the file
 * and notify each listener once per change. Unusable records and unwritable paths must be refused
 * with nothing changed. The helpers build a usable record, write a file to a fresh folder, and
 * render the list as comparable text.
 */
#include "FilmEnums.h"
#include "PrinterConfig.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using orvanta::test::MakeTempDir;

namespace {

// Builds a record that passes every check Add makes; the refusal cases below each spoil one field
// of it.
PrinterRecord Usable(const std::string& name) {
  PrinterRecord p;
  p.name = name;
  p.ip = "10.0.0.7";
  p.port = 104;
  p.calledAE = "PRINTER";
  p.callingAE = "ORVANTA";
  return p;
}

// Each call makes its own temporary folder, so the cases in a loop never read one another's files.
fs::path WriteFile(const std::string& text) {
  fs::path path = MakeTempDir("printers") / "printer.xml";
  std::ofstream(path) << text;
  return path;
}

// The printers in their order, the default ones starred: "a, *b, c".
std::string Listed(const PrinterConfig& config) {
  std::string list;
  for (const PrinterRecord& p : config.Printers())
    list += std::string(list.empty() ? "" : ", ") + (p.isDefault ? "*" : "") + p.name;
  return list;
}

// Counts change notifications so a test can check how many changes were announced.
struct Listener : ISOFilmConfigCallback {
  int calls = 0;
  void OnPrinterConfigChanged() override { ++calls; }
};

TEST(PrinterConfig, EveryFieldRoundTripsIncludingTheMedium) {
  fs::path path = MakeTempDir("printers") / "printer.xml";
  PrinterRecord p = Usable("Film 胶片 A");
  p.filmSize = 12;
  p.filmOrient = 2;
  p.filmFormat = 1;
  p.headerVisible = false;
  p.headerSizeRatio = 0.05;
  p.DPI = 150;
  p.medium = 4;
  p.priority = 3;
  p.magnificationType = 4;
  p.smoothingType = "MEDIUM";
  p.isDefault = true;
  {
    PrinterConfig config(path.string());
    ASSERT_TRUE(config.Add(p));
    ASSERT_TRUE(config.Add(Usable("second")));
  }
  PrinterConfig again(path.string());
  ASSERT_EQ(again.Printers().size(), 2u);
  // Comparing whole records shows that every field, medium and smoothingType included, comes back
  // as it was written.
  EXPECT_EQ(again.Printers()[0], p);
  std::string text = orvanta::test::FileBytes(path);
  // Numeric enum values are stored by name: filmSize 12 as "A3", filmOrient 2 as "LANDSCAPE",
  // filmFormat 1 as "COLOR" and medium 4 as "MAMMO CLEAR FILM".
  EXPECT_NE(text.find("filmSize=\"A3\" filmOrient=\"LANDSCAPE\" filmFormat=\"COLOR\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("medium=\"MAMMO CLEAR FILM\""), std::string::npos) << text;
  // No ".tmp" file may be left beside the saved file.
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
}

TEST(PrinterConfig, ReadsDefaultsAndTheDefaultPrinterFromHandWrittenFiles) {
  struct Case {
    const char* name;
    const char* xml;
    std::string listed;
  } cases[] = {
      {"two defaults: the second wins",
       "<Config><Printers><Item name='a' default='true'/><Item name='b' default='true'/><Item name='c'/>"
       "</Printers></Config>",
       "a, *b, c"},
      {"no default: the first", "<Config><Printers><Item name='a'/><Item name='b'/></Printers></Config>",
       "*a, b"},
      {"TRUE is not true",
       "<Config><Printers><Item name='a'/><Item name='b' default='TRUE'/></Printers></Config>", "*a, b"},
      {"any root and item names", "<X><Printers><Y name='a'/></Printers></X>", "*a"},
      {"no Printers element", "<Config><Other><Item name='a'/></Other></Config>", ""},
      {"broken markup", "<Config><Printers><Item name='a'", ""},
      {"not XML", "\x01\x02 nothing", ""},
  };
  for (const Case& c : cases) {
    PrinterConfig config(WriteFile(c.xml).string());
    EXPECT_EQ(Listed(config), c.listed) << c.name;
  }
  // A file that does not exist reads as an empty list, not as an error.
  EXPECT_TRUE(PrinterConfig((MakeTempDir("printers") / "absent.xml").string()).Printers().empty());

  // Missing or unreadable attributes keep the defaults; headerVisible="TRUE" is false.
  PrinterConfig config(
      WriteFile("<Config><Printers><Item name='n' port='abc' filmSize='HUGE' headerVisible='TRUE'"
                " priority='URGENT'/></Printers></Config>")
          .string());
  // The unreadable port, filmSize and priority leave the record's default values in place, and the
  // only printer becomes the default.
  ASSERT_EQ(config.Printers().size(), 1u);
  PrinterRecord read = config.Printers()[0];
  PrinterRecord expected;
  expected.name = "n";
  expected.headerVisible = false;
  expected.isDefault = true;
  EXPECT_EQ(read, expected);
  std::string text;
  // Traces the default values to the text that would be sent: filmSize maps to "8INX10IN" and
  // magnificationType to "CUBIC".
  ASSERT_TRUE(FilmEnumText(FilmEnum::Size, read.filmSize, text));
  EXPECT_EQ(text, "8INX10IN");
  ASSERT_TRUE(FilmEnumText(FilmEnum::Magnification, read.magnificationType, text));
  EXPECT_EQ(text, "CUBIC");
  EXPECT_FALSE(FilmEnumText(FilmEnum::Medium, read.medium, text));  // not set, not sent
}

TEST(PrinterConfig, ChangesKeepOneDefaultAndAreSavedAndAnnounced) {
  fs::path path = MakeTempDir("printers") / "printer.xml";
  PrinterConfig config(path.string());
  Listener listener;
  config.AddListener(&listener);
  // The listener is registered twice, yet the count reaches 5 after five changes (three adds, one
  // remove, one replace), so it is called once per change.
  config.AddListener(&listener);

  ASSERT_TRUE(config.Add(Usable("a")));
  EXPECT_EQ(Listed(config), "a");  // added without the flag: no default yet
  PrinterRecord b = Usable("b");
  b.isDefault = true;
  ASSERT_TRUE(config.Add(b));
  PrinterRecord c = Usable("c");
  c.isDefault = true;
  ASSERT_TRUE(config.Add(c));
  EXPECT_EQ(Listed(config), "a, b, *c");
  ASSERT_TRUE(config.RemoveAt(2));  // the default, and the last: the first takes over
  EXPECT_EQ(Listed(config), "*a, b");

  PrinterRecord edited = Usable("b edited");
  edited.isDefault = true;
  ASSERT_TRUE(config.ReplaceAt(1, edited));  // in place
  EXPECT_EQ(config.Printers()[1].name, "b edited");
  EXPECT_EQ(Listed(config), "a, *b edited");
  EXPECT_EQ(listener.calls, 5);
  EXPECT_EQ(PrinterConfig(path.string()).Printers(), config.Printers());

  // Index 2 is past the end of a two-printer list and -1 is before its start; both fail, and the
  // unchanged count shows that no listener was told.
  EXPECT_FALSE(config.ReplaceAt(2, edited));
  EXPECT_FALSE(config.RemoveAt(-1));
  EXPECT_EQ(listener.calls, 5);
}

TEST(PrinterConfig, RefusesUnusablePrintersAndReportsAFailedSave) {
  PrinterConfig config((MakeTempDir("printers") / "printer.xml").string());
  struct Case {
    const char* name;
    void (*spoil)(PrinterRecord&);
  } cases[] = {
      {"port 0", [](PrinterRecord& p) { p.port = 0; }},
      {"port 65536", [](PrinterRecord& p) { p.port = 65536; }},
      {"AE of 17 characters", [](PrinterRecord& p) { p.calledAE = "ABCDEFGHIJKLMNOPQ"; }},
      {"AE with a backslash", [](PrinterRecord& p) { p.callingAE = "OR\\VANTA"; }},
      {"AE with a control character", [](PrinterRecord& p) { p.callingAE = "OR\tVANTA"; }},
      {"AE not ASCII", [](PrinterRecord& p) { p.calledAE = "打印机"; }},
      {"AE of spaces", [](PrinterRecord& p) { p.calledAE = "   "; }},
      {"no name", [](PrinterRecord& p) { p.name.clear(); }},
      {"no address", [](PrinterRecord& p) { p.ip.clear(); }},
  };
  // Each case spoils a single field of an otherwise usable record, and every such record must be
  // refused.
  for (const Case& c : cases) {
    PrinterRecord p = Usable("x");
    c.spoil(p);
    EXPECT_FALSE(config.Add(p)) << c.name;
  }
  EXPECT_TRUE(config.Printers().empty());
  // Refused records never cause the file to be created.
  EXPECT_FALSE(fs::exists(config.Path()));

  // The folder "missing" does not exist, so the save fails. Add then returns false, keeps nothing
  // in memory and notifies no listener.
  PrinterConfig unwritable((MakeTempDir("printers") / "missing" / "printer.xml").string());
  Listener listener;
  unwritable.AddListener(&listener);
  EXPECT_FALSE(unwritable.Add(Usable("a")));
  EXPECT_TRUE(unwritable.Printers().empty());
  EXPECT_EQ(listener.calls, 0);
}

}  // namespace
