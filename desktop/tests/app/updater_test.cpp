/*
 * Checks how the updater names the kind of installation, picks download addresses, reads a version
 * manifest and runs a signed install script. The first three tests pass plain values in. The
 * self-update tests instead hand run_app_update_body and check_app_update_body an environment
 * built by FakeHost, so fetches are answered from a map and the script is recorded rather than
 * executed. TestKey supplies the signature the script must carry. The environment's callbacks read
 * the FakeHost when they are called, so a test can change its files or exit code between two calls
 * with the same environment.
 */
#include "app/updater.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gmock/gmock.h>

namespace nuvra::app {
namespace {

using ::testing::HasSubstr;

TEST(InstallMode, Rules) {
    using O = std::optional<std::string>;
    struct Case {
        O path, appimage;
        const char* os;
        const char* mode;
    };
    // The operating system decides first: /usr/bin/nuvra gives macos_app or windows_exe there. On
    // linux a non-blank appimage value wins over the path, while "  " counts as unset and gives
    // deb. After that the path decides, and a missing one falls back to deb.
    const Case cases[] = {
        {O("/usr/bin/nuvra"), O(), "macos", "macos_app"},
        {O("/usr/bin/nuvra"), O(), "windows", "windows_exe"},
        {O("/usr/bin/nuvra"), O(" /a.AppImage "), "linux", "appimage"},
        {O("/usr/bin/nuvra"), O("  "), "linux", "deb"},
        {O("/usr/local/bin/nuvra"), O(), "linux", "deb"},
        {O("/home/u/src/target/release/nuvra"), O(), "linux", "dev"},
        {O("/home/u/Nuvra.AppImage"), O(), "linux", "appimage"},
        {O("/tmp/.mount_abc/nuvra"), O(), "linux", "appimage"},
        {O("/opt/nuvra/nuvra"), O(), "linux", "deb"},
        {O(), O(), "linux", "deb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_install_mode(c.path, c.appimage, c.os), c.mode) << c.path.value_or("<none>") << " " << c.os;
}

// Processor names are mapped to package names: x86_64 becomes amd64, aarch64 and arm64 both become
// arm64. The macos_app, windows_exe and dev addresses carry no processor part.
TEST(UpdateAddresses, FollowTheModeAndProcessor) {
    const std::string host = update_host();
    EXPECT_EQ(download_url_for("deb", "x86_64"), host + "/deb/amd64");
    EXPECT_EQ(download_url_for("deb", "aarch64"), host + "/deb/arm64");
    EXPECT_EQ(download_url_for("appimage", "arm64"), host + "/appimage/arm64");
    EXPECT_EQ(download_url_for("macos_app", "x86_64"), host + "/dmg");
    EXPECT_EQ(download_url_for("windows_exe", "x86_64"), host + "/exe");
    EXPECT_EQ(download_url_for("dev", "x86_64"), host + "/#downloads");
    EXPECT_EQ(update_command_for("linux"), "curl -fsSL " + host + "/install | sh");
    EXPECT_EQ(update_command_for("windows"), "irm " + host + "/install.ps1 | iex");
}

TEST(UpdateCheck, ComparesTheManifestWithTheBuiltInVersion) {
    struct Case {
        const char* manifest;
        bool available;
        const char* latest;
    };
    // Blanks and leading v letters are stripped first, so " vv0.4.0 " is read as 0.4.0. A
    // pre-release of a higher version counts as newer, while "latest" is passed on without
    // offering an update. With no version, or no JSON, the built-in version is reported as the
    // latest.
    const Case cases[] = {
        {R"({"version":"v0.3.5"})", false, "0.3.5"},
        {R"({"version":"0.3.6"})", true, "0.3.6"},
        {R"({"version":" vv0.4.0 "})", true, "0.4.0"},
        {R"({"version":"1.0.0"})", true, "1.0.0"},
        {R"({"version":"0.3.4"})", false, "0.3.4"},
        {R"({"version":"0.3.6-beta.1"})", true, "0.3.6-beta.1"},
        {R"({"version":"latest"})", false, "latest"},
        {R"({"released_at":"2026-01-01"})", false, "0.3.5"},
        {"not json", false, "0.3.5"},
    };
    for (const auto& c : cases) {
        const auto info = update_info_from_manifest(std::string(c.manifest), "deb", "x86_64");
        EXPECT_EQ(info.update_available, c.available) << c.manifest;
        EXPECT_EQ(info.latest_version, c.latest) << c.manifest;
        // The built-in version is written out here and assumed by the table, so raising it means
        // changing both: at 0.3.6 the second row would no longer be an update.
        EXPECT_EQ(info.current_version, "0.3.5");
        EXPECT_EQ(info.install_mode, "deb");
    }
    auto dated = update_info_from_manifest(std::string(R"({"version":"0.4.0","released_at":"2026-01-01"})"), "deb", "x86_64");
    EXPECT_EQ(dated.released_at, "2026-01-01");
    // A failed fetch comes in as an error Result and still gives a filled answer: no update, the
    // built-in version as the latest, and a usable download address.
    auto offline = update_info_from_manifest(Result<std::string>(make_error("no network")), "appimage", "x86_64");
    EXPECT_FALSE(offline.update_available);
    EXPECT_EQ(offline.latest_version, "0.3.5");
    EXPECT_FALSE(offline.released_at);
    EXPECT_EQ(offline.download_url, update_host() + "/appimage/amd64");
}

// A fresh Ed25519 key pair: the public key as PEM and a function that signs with the private key.
struct TestKey {
    TestKey() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        // Because key starts as nullptr, OpenSSL allocates the pair here. It does not depend on
        // the context, which can be freed straight after.
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        // The data pointer leads into the BIO's own buffer and the text has no terminator, so it
        // is copied by length before BIO_free releases it.
        public_pem.assign(data, static_cast<std::size_t>(n));
        BIO_free(bio);
    }
    ~TestKey() { EVP_PKEY_free(key); }
    std::string sign(const std::string& data) const {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        // Ed25519 does its own hashing, so the digest argument has to be null and the whole
        // message goes through one EVP_DigestSign call instead of several updates.
        EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
        // An Ed25519 signature is 64 raw bytes. len passes the buffer size in and receives the
        // written size.
        std::string sig(64, '\0');
        std::size_t len = sig.size();
        EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        EVP_MD_CTX_free(md);
        return sig;
    }
    EVP_PKEY* key = nullptr;
    std::string public_pem;
};

struct FakeHost {
    std::map<std::string, std::string> files;
    std::vector<std::string> ran;
    std::string ran_content;
    int exit_code = 0;

    // The callbacks capture this, so the FakeHost must outlive the returned environment and must
    // not be moved while it is in use.
    UpdateEnvironment environment(const std::string& key) {
        UpdateEnvironment env;
        env.host = "https://updates.test";
        env.public_key = key;
        env.processor = "x86_64";
        env.executable_path = "/usr/bin/nuvra";
        env.fetch = [this](const std::string& url, int) -> Result<std::string> {
            auto it = files.find(url);
            if (it == files.end()) return make_error("HTTP 404 Not Found");
            return it->second;
        };
        env.run_script = [this](const std::string& path) -> Result<int> {
            ran.push_back(path);
            // The script is read during the run because its directory is gone once
            // run_app_update_body returns; the test could not compare the content later.
            std::ifstream in(path);
            ran_content.assign(std::istreambuf_iterator<char>(in), {});
            return exit_code;
        };
        return env;
    }
};

TEST(SelfUpdate, RunsOnlyAScriptWithAValidSignature) {
    TestKey key;
    FakeHost host;
    const std::string script = "#!/bin/sh\necho installing\n";
    host.files["https://updates.test/install"] = script;
    host.files["https://updates.test/install.sig"] = key.sign(script);
    auto env = host.environment(key.public_pem);

    auto result = run_app_update_body(env);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->success);
    EXPECT_TRUE(result->restart_required);
    EXPECT_EQ(result->message, "Nuvra Desktop has been updated! Please restart the application to load the new version.");
    ASSERT_EQ(host.ran.size(), 1u);
    EXPECT_EQ(host.ran_content, script);
    EXPECT_FALSE(std::filesystem::exists(host.ran[0]));  // the private directory is gone afterwards

    // A non-zero exit is turned into an error even though the signature was valid and the script
    // did run.
    host.exit_code = 1;
    EXPECT_EQ(run_app_update_body(env).error(), "Linux update script exited with a non-zero code.");

    // a tampered script, a missing signature, another key: nothing runs
    host.ran.clear();
    // The stored signature still belongs to the shorter text, so the appended line alone must make
    // the check fail.
    host.files["https://updates.test/install"] = script + "rm -rf ~\n";
    EXPECT_THAT(run_app_update_body(env).error(), HasSubstr("nothing was run"));
    host.files.erase("https://updates.test/install.sig");
    EXPECT_THAT(run_app_update_body(env).error(), HasSubstr("signature"));
    TestKey other;
    host.files["https://updates.test/install"] = script;
    // This signature fits the script but comes from a different key than the one in env, so a
    // well-formed signature is not enough.
    host.files["https://updates.test/install.sig"] = other.sign(script);
    EXPECT_THAT(run_app_update_body(env).error(), HasSubstr("nothing was run"));
    EXPECT_TRUE(host.ran.empty());
}

TEST(SelfUpdate, CheckReadsTheManifestFromTheHost) {
    FakeHost host;
    host.files["https://updates.test/version.json"] = R"({"version":"9.0.0","released_at":null})";
    // Checking for a version works with an empty public key, and a null released_at is accepted.
    // The deb/amd64 address below follows from the path and processor set in environment().
    auto info = check_app_update_body(host.environment(""));
    EXPECT_TRUE(info.update_available);
    EXPECT_EQ(info.latest_version, "9.0.0");
    EXPECT_EQ(info.download_url, "https://updates.test/deb/amd64");
    EXPECT_EQ(info.update_command, "curl -fsSL https://updates.test/install | sh");
    // With no version.json the fetch returns the 404 error, which the check answers with "no
    // update" instead of a failure.
    host.files.clear();
    EXPECT_FALSE(check_app_update_body(host.environment("")).update_available);
}

}  // namespace
}  // namespace nuvra::app
