// Opening uploaded files: the storage-address test, the download-address request, the capped
// download, the name a file is saved under, and the command's refusals.
#include "ogc/open_file.hpp"

#include "core/uuid.hpp"
#include "ogc_fixture.hpp"
#include "platform/paths.hpp"

namespace ogctest {
namespace {

// The scheme must be https in any case of letters, and the host must be the storage domain itself
// or end in a dot followed by it. A host that merely ends in the same letters fails for want of
// the dot, and the domain appearing further left in the host or in the path does not help.
TEST(OgcStorage, AddressTest) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://bucket.s3.eu-west-1.amazonaws.com/k?X-Amz-Signature=1", true},
      {"HTTPS://AMAZONAWS.COM:443/x", true},
      {"https://amazonaws.com", true},
      {"http://bucket.amazonaws.com/k", false},
      {"https://evilamazonaws.com/k", false},
      {"https://amazonaws.com.evil.org/k", false},
      {"https://evil.org/amazonaws.com", false},
      {"https://evil.org\\@bucket.amazonaws.com/", false},
      {"https://bucket.amazonaws.com@evil.org/", false},
      {"bucket.amazonaws.com/k", false},
      {"https:///k", false},
  };
  // Two rows are about where the host ends. Browsers read a backslash in an https address as a
  // slash, so the host there stops before the storage name; and text before an @ is user
  // information, so the real host is what follows it.
  for (const auto& c : cases) EXPECT_EQ(ogc::is_storage_address(c.url, "amazonaws.com"), c.ok) << c.url;
}

// The type decides the extension and the name only supplies the stem. An extension that already
// fits is kept as written, any other gets the right one appended, so photo.png sent as image/jpeg
// becomes photo.png.jpg. The type is trimmed and compared without case, but a parameter such as a
// charset makes it unknown, and an unknown type gives no name at all.
TEST(OgcStorage, SaveNames) {
  using O = std::optional<std::string>;
  struct Case {
    O name, mime, saved;
  } cases[] = {
      {"Essay.PDF", "application/pdf", "Essay.PDF"},
      {"Essay", "application/pdf", "Essay.pdf"},
      {std::nullopt, "application/pdf", "document.pdf"},
      {"photo.png", "image/jpeg", "photo.png.jpg"},
      {"shot.JPEG", "image/jpeg", "shot.JPEG"},
      {"notes", "  text/plain ", "notes.txt"},
      {"notes", "TEXT/PLAIN", "notes.txt"},
      {"notes", "text/plain; charset=utf-8", std::nullopt},
      {"notes", std::nullopt, std::nullopt},
      {"a.exe", "application/x-msdownload", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ogc::ogc_download_name(c.name, c.mime), c.saved) << c.name.value_or("-");
}

class OpenFile : public OgcTest {
 protected:
  std::string link_path = kBase + "/files/" + kFile + "/download-url";
  // Answers the download-address request with url plus whatever fields extra holds; calling it
  // again replaces the earlier answer.
  void link_to(const std::string& url, json extra = json::object()) {
    extra["url"] = url;
    fake.on("GET", link_path, Reply::json(200, extra));
  }
};

TEST_F(OpenFile, TheAddressMustBeHttpsStorage) {
  // The host is the one that passes below with https, so the scheme alone causes this refusal.
  link_to("http://" + fake.host() + "/f");
  auto r = run(ogc::ogc_download_url(net, kFile, "inline"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, ogc::kCouldNotOpen);
  EXPECT_EQ(log.count("a download URL was not an https storage address; refused"), 1);
  auto sent = fake.requests_to(link_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].query.find("disposition=inline"), std::string::npos);
  // The request carries the tenant token that enter stored in SetUp.
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer ta-1");

  // A mimeType that is a number is read as absent; it does not spoil the address or the file name
  // beside it.
  link_to("https://" + fake.host() + "/f", {{"fileName", "a.pdf"}, {"mimeType", 5}});
  auto ok = run(ogc::ogc_download_url(net, kFile, "attachment"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->file_name, "a.pdf");
  EXPECT_FALSE(ok->mime_type);

  // These are 24 valid hex digits, but in capitals, which is_ogc_id refuses. The count of 2 below
  // comes from the two calls above.
  auto bad = run(ogc::ogc_download_url(net, "DDDDDDDDDDDDDDDDDDDDDDDD", "inline"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "OGC_NOT_FOUND");
  EXPECT_EQ(fake.requests_to(link_path).size(), 2u) << "no request for a refused id";
}

TEST_F(OpenFile, TheDownloadIsCapped) {
  const std::string url = "https://" + fake.host() + "/s3/file";
  fake.on("GET", "/s3/file", Reply::text(200, std::string(100, 'x'), "application/pdf"));
  EXPECT_EQ(run(ogc::ogc_download(net, url, 100)).value().size(), 100u) << "exactly the cap";
  auto over = run(ogc::ogc_download(net, url, 99));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, ogc::kTooLarge);
  auto chunked = Reply::text(200, std::string(100, 'x'), "application/pdf");
  // A chunked answer carries no Content-Length, so the limit can only be enforced on the bytes as
  // they arrive.
  chunked.chunked = true;
  fake.on("GET", "/s3/file", chunked);
  EXPECT_EQ(run(ogc::ogc_download(net, url, 99)).error().message, ogc::kTooLarge) << "counted, not declared";
  // The error page is 22 bytes and well under the cap, so it is the status that makes this fail;
  // the page must not be returned as the file.
  fake.on("GET", "/s3/file", Reply::text(403, "<Error>expired</Error>", "application/xml"));
  EXPECT_EQ(run(ogc::ogc_download(net, url, 99)).error().message, ogc::kCouldNotOpen);
  // Nothing is expected to listen on port 1, so the connection itself fails. That is reported as
  // offline, unlike the refusals above, where a server did answer.
  auto r = run(ogc::ogc_download(net, "https://127.0.0.1:1/none", 99));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, net::ApiError::Kind::offline);
}

// A private desktop, made before main because GLib reads its folders once: user-dirs.dirs names
// a localised download folder, and a stand-in PDF viewer, the default for PDF in mimeapps.list,
// notes the file it was asked to open.
struct Desktop {
  std::filesystem::path dir, downloads, opened;
  Desktop() {
    namespace fs = std::filesystem;
    // A fresh uuid keeps runs that share the temporary folder apart.
    dir = fs::temp_directory_path() / ("cv-ogc-desktop-" + core::uuid_v4_string());
    downloads = dir / "home" / "Téléchargements";
    opened = dir / "opened";
    const fs::path data = dir / "data", config = dir / "config", viewer = dir / "viewer";
    auto put = [](const fs::path& p, const std::string& text) {
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    };
    // The viewer writes to a .tmp name and then renames it. The test polls for the final name and
    // reads it at once, so the file must not appear before its content is complete.
    put(viewer, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + ".tmp' && mv '" + opened.string() + ".tmp' '" +
                    opened.string() + "'\n");
    // Without the execute permission the desktop entry's Exec line could not start the script.
    fs::permissions(viewer, fs::perms::owner_all);
    // The %f in Exec is replaced by the file's path, which reaches the script as $1.
    put(data / "applications" / "corvantis-test-viewer.desktop",
        "[Desktop Entry]\nType=Application\nName=Test Viewer\nNoDisplay=true\nExec=" + viewer.string() +
            " %f\nMimeType=application/pdf;\n");
    put(config / "mimeapps.list", "[Default Applications]\napplication/pdf=corvantis-test-viewer.desktop\n");
    // The folder name is deliberately not "Downloads", so the test passes only if this setting is
    // honoured.
    put(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The system's MIME database, to tell a PDF by its name; none of its applications is asked.
    ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
    ::setenv("XDG_CONFIG_DIRS", (dir / "system-config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  }
  ~Desktop() {
    // The error_code form of remove_all does not throw on a file-system error, which matters
    // inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};
const Desktop desktop;

TEST_F(OpenFile, AnOtherFileIsSavedInTheDownloadFolderAndOpenedByItsApplication) {
  core::register_object(
      std::shared_ptr<platform::PathResolver>(platform::make_path_resolver("org.selvane.corvantis.desktop")));
  link_to("https://" + fake.host() + "/s3/file", {{"fileName", "Essay"}, {"mimeType", "application/pdf"}});
  fake.on("GET", "/s3/file", Reply::text(200, "%PDF-1.7 x", "application/pdf"));
  // The capitals in the type do no harm: the file is still saved as Essay.pdf, with the extension
  // added from the type.
  auto r = run(ogc::ogc_open_file(net, kFile, std::nullopt, "Application/PDF"));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(*r, "system");
  const auto saved = desktop.downloads / "Essay.pdf";
  EXPECT_EQ(slice(saved, 0, 10), "%PDF-1.7 x");
  // The viewer is a separate process, so its note can appear after the command has already
  // answered.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(desktop.opened); })) << "the viewer was not started";
  std::ifstream opened(desktop.opened);
  // The viewer must have been given the plain path, not a file: address.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened), {}), saved.string());
  auto sent = fake.requests_to(link_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].query.find("disposition=attachment"), std::string::npos);

  link_to("https://" + fake.host() + "/s3/file", {{"fileName", "a.exe"}, {"mimeType", "application/x-msdownload"}});
  // The first half of the test did fetch this path, so the record is emptied before the zero below
  // is checked.
  fake.clear_requests();
  auto refused = run(ogc::ogc_open_file(net, kFile, "Video", std::nullopt));  // a capital V is no video
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, ogc::kCouldNotOpen);
  EXPECT_EQ(fake.requests_to("/s3/file").size(), 0u) << "nothing downloaded";
  EXPECT_EQ(log.count("a download's type is not in the catalogue; not saved"), 1);
}

}  // namespace
}  // namespace ogctest
