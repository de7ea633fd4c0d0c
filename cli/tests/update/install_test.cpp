// Choosing the install directory, moving the running program aside, and the signed installer.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "update/install_dir.hpp"
#include "update/installer.hpp"
#include "update/installer_signature.hpp"
#include "update_stub.hpp"
#include "base/base64.hpp"

namespace qel::update {
namespace {

namespace fs = std::filesystem;

// The first source that gives a folder wins: QEL_INSTALL_DIR, INSTALL_DIR, the folder of the
// running program, .local/bin under the home folder, and /usr/local/bin when there is no home
// either. Blanks around a value are cut off, and a value of blanks alone counts as not set.
TEST(InstallDir, ChosenFromTheVariablesThenTheProgramThenTheDefault) {
    struct Case {
        std::optional<std::string> qel_install_dir;
        std::optional<std::string> install_dir;
        std::optional<fs::path> home;
        std::optional<fs::path> executable;
        fs::path expected;
    };
    const fs::path home = "/home/ann";
    // A program under target/release or target/debug does not decide the folder:
    // /src/qel/target/release/qel leads to /home/ann/.local/bin, while /srv/tools/qel gives
    // /srv/tools. A "~/" with no home folder known stays as typed.
    const Case cases[] = {
        {"/opt/qel", "/elsewhere", home, "/usr/bin/qel", "/opt/qel"},
        {" /opt/qel \t", std::nullopt, home, std::nullopt, "/opt/qel"},
        {std::nullopt, "~/apps/mail", home, "/usr/bin/qel", "/home/ann/apps/mail"},
        {std::nullopt, "~/apps/mail", std::nullopt, std::nullopt, "~/apps/mail"},
        {std::nullopt, "~", home, std::nullopt, "~"},  // only "~/" means the home folder
        {"   ", std::nullopt, home, "/srv/tools/qel", "/srv/tools"},  // blank: from the program
        {std::nullopt, std::nullopt, home, "/src/qel/target/release/qel", "/home/ann/.local/bin"},
        {std::nullopt, std::nullopt, home, "/src/qel/target/debug/qel", "/home/ann/.local/bin"},
        {std::nullopt, std::nullopt, home, std::nullopt, "/home/ann/.local/bin"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/usr/local/bin"},
        {std::nullopt, std::nullopt, home, "no-such-qel-program", "/home/ann/.local/bin"},  // no parent folder
    };
    for (const auto& c : cases) {
        InstallDirInputs inputs{c.qel_install_dir, c.install_dir, c.home, c.executable};
        EXPECT_EQ(choose_install_dir(inputs), c.expected) << c.expected;
    }
}

// The inputs keep the blank value as it is and leave INSTALL_DIR out, so /somewhere is not used:
// choose_install_dir passes over the blank, finds no second variable and goes on to the program's
// folder.
TEST(InstallDir, BlankQelInstallDirHidesInstallDir) {
    test::ScopedEnv env;
    env.set("QEL_INSTALL_DIR", " ").set("INSTALL_DIR", "/somewhere");
    auto inputs = current_install_dir_inputs();
    EXPECT_EQ(inputs.qel_install_dir, " ");
    EXPECT_EQ(inputs.install_dir, std::nullopt);
}

// The two functions form a pair around an install: the first moves qel to qel.old and returns that
// path, or nullopt if nothing was moved; the second takes the path and puts the program back, but
// only where no qel stands by then.
TEST(MoveAside, OnlyTheRunningProgramIsMovedAndAFailedInstallPutsItBack) {
    test::TempDir dir;
    // Each temporary stream closes at the end of its statement, so the content is in the file
    // before the next call looks at it.
    std::ofstream(dir / "qel") << "running";
    std::ofstream(dir / "qel.old") << "older";
    std::ofstream(dir / "other") << "another program";

    // "other" lies in the same directory, but only the directory's own qel is moved, and only if
    // it is the program now running.
    EXPECT_EQ(move_running_program_aside(dir.path(), dir / "other"), std::nullopt);
    EXPECT_EQ(move_running_program_aside(dir.path(), std::nullopt), std::nullopt);
    EXPECT_TRUE(fs::exists(dir / "qel"));

    // A qel.old is already there and gets replaced: its content goes from "older" to "running".
    auto moved = move_running_program_aside(dir.path(), dir / "qel");
    ASSERT_EQ(moved, dir / "qel.old");
    EXPECT_FALSE(fs::exists(dir / "qel"));
    std::string content;
    std::getline(std::ifstream(dir / "qel.old"), content);
    EXPECT_EQ(content, "running");

    restore_moved_program(dir.path(), *moved);
    EXPECT_TRUE(fs::exists(dir / "qel"));
    EXPECT_FALSE(fs::exists(dir / "qel.old"));

    // An installer that did put a new program in place keeps it.
    moved = move_running_program_aside(dir.path(), dir / "qel");
    std::ofstream(dir / "qel") << "new";
    restore_moved_program(dir.path(), *moved);
    std::getline(std::ifstream(dir / "qel"), content);
    EXPECT_EQ(content, "new");
    EXPECT_TRUE(fs::exists(dir / "qel.old"));

    // The running program exists but lives in another directory, and this one holds no qel to
    // move.
    test::TempDir empty;  // nothing installed there yet
    EXPECT_EQ(move_running_program_aside(empty.path(), dir / "qel"), std::nullopt);
}

// An Ed25519 key pair made for the test.
struct TestKey {
    TestKey() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

    std::string public_pem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), key.get());
        char* data = nullptr;
        // The data pointer leads into the BIO's own buffer, which has no closing zero and goes
        // away with the BIO, so the text is copied out by its length.
        long size = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(size));
    }
    std::string public_raw() const {
        // A raw Ed25519 public key is 32 bytes long; size goes in as the room available and comes
        // back as the length written.
        std::string raw(32, '\0');
        size_t size = raw.size();
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
        return raw;
    }
    std::string sign(std::string_view data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // The digest stays null because Ed25519 does its own hashing and OpenSSL refuses a
        // separate one. For the same reason the data is signed in a single EVP_DigestSign call,
        // not fed in pieces.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
        std::string signature(64, '\0');
        size_t size = signature.size();
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        return signature;
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key;
};

// A signature may come as its 64 raw bytes or as base64 with a line end, and the key as PEM or as
// base64 of its 32 raw bytes. An empty signature, or a web page in its place, is an ordinary
// failure.
TEST(InstallerSignature, OnlyTheKeysOwnSignatureOverTheExactBytesPasses) {
    TestKey key;
    TestKey stranger;
    const std::string script = "#!/bin/sh\necho installing\n";
    const std::string signature = key.sign(script);

    EXPECT_TRUE(verify_installer_signature(script, signature, key.public_pem()).ok());
    EXPECT_TRUE(verify_installer_signature(script, base::base64_encode(signature) + "\n", key.public_pem()).ok());
    EXPECT_TRUE(verify_installer_signature(script, signature, base::base64_encode(key.public_raw())).ok());

    auto tampered = verify_installer_signature(script + "rm -rf ~\n", signature, key.public_pem());
    EXPECT_EQ(tampered.error(), "the signature does not match the installer");
    EXPECT_FALSE(verify_installer_signature(script, signature, stranger.public_pem()).ok());
    EXPECT_FALSE(verify_installer_signature(script, "", key.public_pem()).ok());
    EXPECT_FALSE(verify_installer_signature(script, "<html>not found</html>", key.public_pem()).ok());
    EXPECT_EQ(verify_installer_signature(script, signature, "not a key").error(),
              "the update public key is not a valid Ed25519 public key");

    // A key of another type is refused even when its PEM is well-formed.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                           EVP_PKEY_free);
    // The P-256 key is written in the same PEM form as public_pem gives, so the form of the text
    // cannot be what gets it refused.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), ec.get());
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    EXPECT_FALSE(verify_installer_signature(script, signature, std::string(data, static_cast<size_t>(size))).ok());
}

TEST(InstallerSignature, PublicKeySettingFallsBackToTheBuiltInKey) {
    test::ScopedEnv env("QEL_UPDATE_PUBLIC_KEY", " ");
    EXPECT_NE(update_public_key_text().find("BEGIN PUBLIC KEY"), std::string::npos);
    // The text is handed back without a check that it is a key; verify_installer_signature is what
    // refuses a bad one.
    env.set("QEL_UPDATE_PUBLIC_KEY", "abc");
    EXPECT_EQ(update_public_key_text(), "abc");
}

TEST(InstallerDownload, NothingComesBackWithoutAGoodSignature) {
    test::UpdateStub stub;
    TestKey key;
    // Makes the test's key the trusted one, so that signatures made here can pass.
    test::ScopedEnv env("QEL_UPDATE_PUBLIC_KEY", key.public_pem());
    const std::string script = "echo hello\n";

    stub.publish("install.sh", script);
    stub.publish("install.sh.sig", key.sign(script));
    auto good = download_verified_installer();
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(*good, script);

    // The right key made this signature, but over other bytes: a genuine signature does not carry
    // over to another script.
    stub.publish("install.sh.sig", key.sign("echo other\n"));
    auto bad = download_verified_installer();
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(),
              "Installer signature check failed: the signature does not match the installer. The installer was not run.");

    // The script itself can still be downloaded, yet without its signature the caller gets an
    // error and no script text.
    stub.withdraw("install.sh.sig");
    auto missing = download_verified_installer();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Failed to download installer signature from " + stub.base_url() +
                                   "/install.sh.sig: HTTP status 404 Not Found. The installer was not run.");

    // With both files gone the error names the script, so its failure is reported before the
    // signature's.
    stub.withdraw("install.sh");
    EXPECT_NE(download_verified_installer().error().find("Failed to download installer script from"),
              std::string::npos);
}

// The script writes down its own path, both variables and the mode of its directory, parted by
// bars. INSTALL_DIR starts as /stale to show that the run replaces it, and the blank in the
// directory's name shows that the value arrives whole. Mode 700 lets only the owner into the
// directory.
TEST(InstallerRun, RunsWithShInAPrivateDirectoryWithTheInstallDirectorySet) {
    test::TempDir out;
    const fs::path install_dir = out / "install here";
    test::ScopedEnv env("INSTALL_DIR", "/stale");
    const std::string script = "echo \"$0|$QEL_INSTALL_DIR|$INSTALL_DIR|$(stat -c %a \"$(dirname \"$0\")\")\" > '" +
                               (out / "seen").string() + "'\n";
    auto outcome = run_installer_script(script, install_dir);
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.succeeded);
    std::string seen;
    std::getline(std::ifstream(out / "seen"), seen);
    // The script's path changes from run to run, so it is cut off at the first bar and checked by
    // its file name alone; the rest can be compared exactly.
    const auto bar = seen.find('|');
    const fs::path script_path = seen.substr(0, bar);
    EXPECT_EQ(script_path.filename(), "install.sh");
    EXPECT_EQ(seen.substr(bar), "|" + install_dir.string() + "|" + install_dir.string() + "|700");
    EXPECT_FALSE(fs::exists(script_path.parent_path()));  // removed after the run

    // The script's non-zero exit status must reach the caller as a failed install.
    EXPECT_FALSE(run_installer_script("exit 3\n", install_dir).succeeded);
}

}  // namespace
}  // namespace qel::update
