// What the build compiled in: the page files, the identity, the page scripts
// and the application icon.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/context.hpp"
#include "support.hpp"

namespace ombrelite::test {
namespace {

namespace fs = std::filesystem;

// Builds the context once per test process and shares it, since every test here only reads it.
const shell::AppContext& context() {
  static const shell::AppContext built = app::build_app_context();
  return built;
}

// Every table entry must decompress to its ui/ file byte for byte and be larger than its
// compressed stream. The table keys must be exactly the files on disk, in sorted order.
TEST(EmbeddedAssets, EveryStreamDecompressesToTheFileOnDisk) {
  std::vector<std::string> keys_on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(ui_dir())) {
    if (entry.is_regular_file()) {
      keys_on_disk.push_back(
          std::string("/").append(entry.path().lexically_relative(ui_dir()).generic_string()));
    }
  }
  // Sorted so the list compares directly with the table keys, which must already be in sorted
  // order.
  std::ranges::sort(keys_on_disk);

  std::vector<std::string> keys;
  for (const shell::EmbeddedAsset& asset : context().assets.table) {
    keys.emplace_back(asset.key);
    const auto bytes = context().assets.get(asset.key);
    ASSERT_TRUE(bytes) << asset.key;
    // substr(1) drops the leading slash; an absolute right-hand side would replace ui_dir()
    // instead of joining onto it.
    const Bytes file = read_bytes(ui_dir() / asset.key.substr(1));
    EXPECT_TRUE(*bytes == file) << asset.key << ": " << bytes->size() << " bytes embedded, "
                                << file.size() << " on disk";
    // A stream that is not strictly shorter than its decompressed file fails here.
    EXPECT_LT(asset.stream.size(), bytes->size()) << asset.key;
  }
  EXPECT_EQ(keys, keys_on_disk);
  EXPECT_TRUE(std::ranges::is_sorted(keys));
  // Lookups need the exact key, so an unknown path and a key without its leading slash both find
  // nothing.
  EXPECT_FALSE(context().assets.get("/missing"));
  EXPECT_FALSE(context().assets.get("app.js"));
}

// Each .js file anywhere under ui/ contributes one hash, taken after CR LF pairs become LF, and
// the lists are compared sorted.
TEST(EmbeddedAssets, EveryScriptIsHashedAfterLineEndNormalisation) {
  std::vector<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(ui_dir())) {
    if (entry.path().extension() == ".js") {
      expected.push_back(openssl_hash_source(as_text(read_bytes(entry.path()))));
    }
  }
  std::ranges::sort(expected);
  EXPECT_EQ(context().assets.global_script_hashes, expected);
}

TEST(Context, CarriesTheIdentityAndConfiguration) {
  const shell::Configuration& config = context().config;
  EXPECT_EQ(config.product_name, "Ombrelite");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "app.ombrelite.desktop");
  EXPECT_EQ(config.frontend_dist, "../ui");
  EXPECT_FALSE(config.dev_url);
  EXPECT_TRUE(config.with_global_bridge);
  // Nine directives, the same nine the policy test expects on HTML pages.
  EXPECT_EQ(config.csp.size(), 9u);
  EXPECT_EQ(config.url_scheme, nlohmann::json::parse(R"({"desktop": {"schemes": ["ombrelite"]}})"));
  EXPECT_EQ(
      config.packaging_icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  // The packaging icon paths are relative to the desktop folder and must exist there as files.
  for (const std::string& icon : config.packaging_icons) {
    EXPECT_TRUE(fs::is_regular_file(source_dir() / "desktop" / icon)) << icon;
  }

  const shell::PackageInfo& package = context().package_info;
  EXPECT_EQ(package.name, "Ombrelite");
  EXPECT_EQ(package.version, (shell::Version{0, 1, 0, "", ""}));
  EXPECT_EQ(package.authors, "Ombrelite");
  EXPECT_EQ(package.description, "Ombrelite \u2014 lecteur de documents prot\u00e9g\u00e9s");
  // size() counts UTF-8 bytes: 41 characters, where the two é take two bytes each and the dash
  // three, give 45.
  EXPECT_EQ(package.description.size(), 45u);
  EXPECT_EQ(package.package_name.size(), 17u);
  EXPECT_EQ(context().bridge_form, shell::BridgeForm::direct);

  // Four entries, each limited to the "main" window and local pages, which the ACL test's allowed
  // rows rely on.
  ASSERT_EQ(context().permissions.allowed.size(), 4u);
  for (const shell::AllowedOperation& entry : context().permissions.allowed) {
    EXPECT_EQ(entry.windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(entry.local_only);
  }
}

// Every .js file directly in the shell scripts folder, not in its subfolders, must be embedded as
// text. A missing folder means an empty list is expected.
TEST(Context, EmbedsTheShellPageScriptsSortedByName) {
  const fs::path folder = source_dir() / "desktop/src/lib/shell/scripts";
  std::vector<fs::path> files;
  if (fs::is_directory(folder)) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".js") files.push_back(entry.path());
    }
  }
  // All paths share one folder, so sorting whole paths orders them by file name.
  std::ranges::sort(files);
  std::vector<std::string> expected;
  for (const fs::path& file : files) expected.push_back(as_text(read_bytes(file)));
  EXPECT_EQ(context().page_scripts, expected);
}

TEST(DefaultWindowIcon, IsTheApplicationIconAtTheSystemSize) {
  ASSERT_TRUE(context().default_window_icon);
  const shell::Icon& icon = *context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  // Transparent corner, opaque shield in the middle.
  EXPECT_EQ(icon.rgba[3], 0);
  EXPECT_EQ(icon.rgba[(16 * 32 + 8) * 4 + 3], 255);
  // The icon file's 32 x 32 image is rendered like the packaging PNG of that
  // size: ImageMagick's decoding of it gives the same pixels.
  const std::string decoded = run_command(
      "convert '" + (source_dir() / "desktop/icons/32x32.png").string() + "' -depth 8 rgba:-");
  EXPECT_TRUE(as_text(icon.rgba) == decoded);
}

// A size that one of the six images has exactly returns that image unchanged. Zero or a negative
// size falls back to the 32-pixel image, the third in the list. Any other size yields a new square
// image of exactly that size.
TEST(DefaultWindowIcon, PicksTheBestImageForTheSize) {
  const auto images = generated::icon_images();
  ASSERT_EQ(images.size(), 6u);
  for (const int size : {16, 24, 32, 48, 64, 256}) {
    const auto icon = app::default_window_icon(images, size);
    ASSERT_TRUE(icon);
    const auto same =
        std::ranges::find(images, static_cast<std::uint32_t>(size), &generated::IconImage::width);
    ASSERT_NE(same, images.end());
    EXPECT_TRUE(std::ranges::equal(icon->rgba, same->rgba)) << size;
  }
  for (const int size : {0, -5}) {
    const auto icon = app::default_window_icon(images, size);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 32u);
    EXPECT_TRUE(std::ranges::equal(icon->rgba, images[2].rgba));
  }
  for (const int size : {20, 40, 100, 300}) {
    const auto icon = app::default_window_icon(images, size);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, static_cast<std::uint32_t>(size));
    EXPECT_EQ(icon->height, static_cast<std::uint32_t>(size));
    EXPECT_EQ(icon->rgba.size(), static_cast<std::size_t>(size) * size * 4);
  }
}

// An empty list, or images whose pixel data does not fill width times height times four bytes (4x4
// with eight bytes, 0x0), give no icon.
TEST(DefaultWindowIcon, IsLeftOutWhenNoImageIsUsable) {
  EXPECT_FALSE(app::default_window_icon({}, 32));
  const std::uint8_t pixels[8] = {1, 2, 3, 255, 4, 5, 6, 255};
  const generated::IconImage broken[] = {{4, 4, pixels}, {0, 0, {}}};
  EXPECT_FALSE(app::default_window_icon(broken, 32));
  // Only the 2x1 image has exactly the eight bytes it needs, so the 1-pixel request is drawn from
  // it alone.
  const generated::IconImage one[] = {{2, 1, pixels}, {4, 4, pixels}};
  const auto icon = app::default_window_icon(one, 1);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba, (std::vector<std::uint8_t>{2, 3, 4, 255}));
}

}  // namespace
}  // namespace ombrelite::test
