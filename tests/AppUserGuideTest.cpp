// The user guide that ships with the program: it is installed into the data folder, its links and
// anchors all lead somewhere, it covers every option tarvex-batch offers, and Help (F1, the menu,
// the watermark editor's help) opens it in the desktop's browser unless the settings file names
// another address. The desktop is a recorder; runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "AppTestDoubles.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "MainWindow.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "UserGuide.h"
#include "WatermarkEditor.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The ids a page defines.
std::set<std::string> Anchors(const std::string& html) {
  std::set<std::string> ids;
  static const std::regex id(R"re(\sid="([^"]+)")re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), id); it != std::sregex_iterator(); ++it)
    ids.insert((*it)[1]);
  return ids;
}

// The href and src values of a page.
std::vector<std::string> Links(const std::string& html) {
  std::vector<std::string> links;
  static const std::regex link(R"re(\s(?:href|src)="([^"]*)")re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator(); ++it)
    links.push_back((*it)[1]);
  return links;
}

// Every internal link of every page under the folder leads to an existing file, and its anchor
// (if any) to an id of that file. Returns the faults, one per line; counts the links checked.
std::string BrokenLinks(const fs::path& folder, int& checked) {
  std::string faults;
  checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".html") continue;
    const std::string page = ReadAll(entry.path().string());
    for (const std::string& link : Links(page)) {
      if (link.rfind("http:", 0) == 0 || link.rfind("https:", 0) == 0 || link.rfind("mailto:", 0) == 0)
        continue;
      ++checked;
      const size_t hash = link.find('#');
      const std::string file = link.substr(0, hash);
      const fs::path target = file.empty() ? entry.path() : entry.path().parent_path() / file;
      if (!fs::is_regular_file(target)) {
        faults += entry.path().filename().string() + ": " + link + " names a missing file\n";
        continue;
      }
      if (hash != std::string::npos && !Anchors(ReadAll(target.string())).count(link.substr(hash + 1)))
        faults += entry.path().filename().string() + ": " + link + " names a missing anchor\n";
    }
  }
  return faults;
}

// The local file a file:// address names.
std::string LocalFileOf(const QString& url) {
  return QUrl(url).toLocalFile().toStdString();
}

const char* const kTopics[] = {"adding-files", "formats",      "settings",     "preview",     "trim",
                               "crop",         "effects",      "watermark",    "job-lists",   "preferences",
                               "shortcuts",    "tarvex-batch", "tarvex-probe", "tarvex-play", "messages"};

TEST(UserGuide, AddressesOfTheGuideAndItsTopics) {
  EXPECT_EQ(UserGuideFile("/usr/share/tarvex-converter/"), "/usr/share/tarvex-converter/help/index.html");
  EXPECT_EQ(FileURL("/usr/share/tarvex-converter/help/index.html"),
            "file:///usr/share/tarvex-converter/help/index.html");
  EXPECT_EQ(FileURL("/home/a b/Vidéo#1/x.html"), "file:///home/a%20b/Vid%C3%A9o%231/x.html");
  // The encoded address reads back as the same file.
  EXPECT_EQ(LocalFileOf(QString::fromStdString(FileURL("/home/a b/Vidéo#1/x.html"))),
            "/home/a b/Vidéo#1/x.html");
  const std::vector<std::tuple<std::string, std::string>> topics = {
      {"file:///usr/share/tarvex-converter/help/index.html",
       "file:///usr/share/tarvex-converter/help/index.html#watermark"},
      {"https://docs.example.net/tarvex/", "https://docs.example.net/tarvex/watermark/"},
      {"https://docs.example.net/tarvex", "https://docs.example.net/tarvex/watermark/"},
  };
  for (const auto& [help, topic] : topics) EXPECT_EQ(HelpTopicURL(help, "watermark"), topic) << help;
}

// `cmake --install` of the data into a scratch prefix: the guide lands beside the catalogue in
// share/tarvex-converter, where the installed program looks for its data.
TEST(UserGuide, InstalledWithTheDataAndEveryLinkResolves) {
  const std::string buildDir = fs::weakly_canonical(fs::path(TARVEX_TOOLS_DIR) / "..").string();
  const std::string prefix = test::TempDir();
  std::string out;
  ASSERT_EQ(test::RunCommand(
                "cmake --install '" + buildDir + "' --prefix '" + prefix + "' --component data 2>&1", &out),
            0)
      << out;
  const fs::path data = fs::path(prefix) / "share/tarvex-converter";
  ASSERT_TRUE(fs::is_regular_file(data / "tarvexformat.ini")) << out;
  const fs::path guide = UserGuideFile(data.string());
  ASSERT_TRUE(fs::is_regular_file(guide)) << guide;
  ASSERT_TRUE(fs::is_regular_file(data / "help/style.css"));

  int checked = 0;
  EXPECT_EQ(BrokenLinks(data / "help", checked), "");
  EXPECT_GT(checked, 20);
  const std::set<std::string> ids = Anchors(ReadAll(guide.string()));
  for (const char* topic : kTopics) EXPECT_TRUE(ids.count(topic)) << "no section " << topic;

  // The copy the build tree runs from is the same guide.
  const std::string shipped = TGlobalObject::ShippedDataFolder();
  EXPECT_EQ(ReadAll(UserGuideFile(shipped)), ReadAll(guide.string())) << shipped;
}

TEST(UserGuide, DescribesEveryOptionOfTheBatchTool) {
  std::string usage;
  test::RunCommand(std::string("'") + TARVEX_TOOLS_DIR + "/tarvex-batch' --help 2>&1", &usage);
  std::set<std::string> options;
  static const std::regex option("--[a-z][a-z-]+");
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator(); ++it)
    options.insert(it->str());
  ASSERT_GE(options.size(), 9u) << usage;
  const std::string guide = ReadAll(UserGuideFile(TGlobalObject::ShippedDataFolder()));
  for (const std::string& name : options) EXPECT_NE(guide.find(name), std::string::npos) << name;
}

class HelpCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    const test::TWindowFolders folders = test::PrepareWindowFolders();
    dataDir_ = folders.Data;
  }
  void TearDown() override {
    if (window_) window_->close();
    window_.reset();
  }
  void CreateWindow() {
    if (window_) window_->close();
    window_ = std::make_unique<TfrmMain>(std::make_unique<test::TUrlRecordingDesktop>(&urls_),
                                         std::make_unique<test::TNoPower>());
    window_->Message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&,
                          QMessageBox::StandardButtons) { return QMessageBox::Ok; };
  }
  // Help's three ways in order: the menu command, F1, the watermark editor's help.
  void AskForHelp() {
    urls_.clear();
    window_->HelpClick();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_F1);
    window_->CreateEditors();
    ASSERT_TRUE(window_->WaterMark() && window_->WaterMark()->HelpRequested);
    window_->WaterMark()->HelpRequested();
    ASSERT_EQ(urls_.size(), 3u);
  }

  std::string dataDir_;
  std::vector<QString> urls_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(HelpCommandTest, OpensTheShippedGuide) {
  CreateWindow();
  AskForHelp();
  const std::string guide = UserGuideFile(TGlobalObject::ShippedDataFolder());
  for (const QString& url : urls_) {
    EXPECT_TRUE(url.startsWith("file:///")) << url.toStdString();
    EXPECT_EQ(LocalFileOf(url), guide) << url.toStdString();
  }
  EXPECT_EQ(urls_[0], urls_[1]);
  EXPECT_EQ(QUrl(urls_[0]).fragment(), "");
  // The watermark editor's help opens the guide's watermark section, which exists.
  const QString section = QUrl(urls_[2]).fragment();
  EXPECT_EQ(section, "watermark");
  EXPECT_TRUE(Anchors(ReadAll(guide)).count(section.toStdString()));

  // Website and Support keep their addresses.
  urls_.clear();
  window_->WebsiteClick();
  window_->SupportClick();
  ASSERT_EQ(urls_.size(), 2u);
  EXPECT_TRUE(urls_[0].startsWith("https://")) << urls_[0].toStdString();
  EXPECT_TRUE(urls_[1].startsWith("https://")) << urls_[1].toStdString();
}

TEST_F(HelpCommandTest, AnAddressInTheSettingsReplacesTheGuide) {
  TIniStore(dataDir_ + "/" + kSettingsFileName)
      .WriteString(kSettingsSection, kHelpURLKey, "https://docs.example.net/tarvex/");
  CreateWindow();
  AskForHelp();
  EXPECT_EQ(urls_,
            (std::vector<QString>{"https://docs.example.net/tarvex/", "https://docs.example.net/tarvex/",
                                  "https://docs.example.net/tarvex/watermark/"}));
}

// The first page as Qt's rich-text engine draws it, stylesheet included, for a look.
TEST(UserGuide, Screenshot) {
  const std::string guide = UserGuideFile(TGlobalObject::ShippedDataFolder());
  QTextBrowser browser;
  browser.resize(900, 1300);
  browser.setSource(QUrl::fromLocalFile(QString::fromStdString(guide)));
  EXPECT_TRUE(browser.toPlainText().contains("Tarvex Converter user guide"));
  EXPECT_TRUE(browser.toPlainText().contains("Set start here"));
  browser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
  ASSERT_TRUE(browser.grab().save(QString::fromStdString(test::ScreenshotFolder() + "/user-guide.png")));
  // A later part of the page: the command-line tools.
  browser.scrollToAnchor("tarvex-batch");
  ASSERT_TRUE(
      browser.grab().save(QString::fromStdString(test::ScreenshotFolder() + "/user-guide-batch.png")));
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
