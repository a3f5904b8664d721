/*
 * Builds a set of keys and certificates by running openssl commands inside a private temporary
 * folder. The constructor creates the folder, Make fills it, and the accessors only compose paths
 * from fixed base names, so their files exist only after Make has returned true. The destructor
 * deletes the folder with everything in it, so paths handed out must not be used after that.
 */
#include "CTestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace devicesim {
namespace {

// P-256 keys: quick to make, and GnuTLS and OpenSSL both take them.
const char kNewKey[] = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

CTestCertificates::CTestCertificates(const std::string& parent) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    std::string pattern = parent + "/certs-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp replaces the six X in place, so it needs a writable, null-terminated copy of the
    // pattern.
    buffer.push_back('\0');
    // On failure m_folder stays empty, which makes Make return false and the destructor delete
    // nothing.
    if (mkdtemp(buffer.data())) m_folder = buffer.data();
}

CTestCertificates::~CTestCertificates() {
    if (m_folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);  // best effort: a leftover folder harms nothing
}

bool CTestCertificates::Run(const std::string& command) const {
    // The change of folder happens in the child shell only, so this process keeps its working
    // directory and the commands can use bare file names. With && the command does not run if the
    // folder cannot be entered. Output is appended, so the log keeps all steps.
    const std::string full = "cd '" + m_folder + "' && " + command + " >>openssl.log 2>&1";
    return std::system(full.c_str()) == 0;
}

// Joins the parts in the given order, which matters for a chain file: the server's own certificate
// has to come first, then its issuer.
bool CTestCertificates::Concatenate(const std::vector<std::string>& parts, const std::string& name) const {
    std::ofstream out(m_folder + "/" + name, std::ios::binary | std::ios::trunc);
    for (const std::string& part : parts) {
        std::ifstream in(m_folder + "/" + part, std::ios::binary);
        if (!in) return false;
        // Inserting an empty file sets the stream's fail bit, so an empty part makes the result
        // false as well.
        out << in.rdbuf();
    }
    return static_cast<bool>(out);
}

CertificatePair CTestCertificates::Pair(const std::string& name) const {
    return {m_folder + "/" + name + ".pem", m_folder + "/" + name + ".key"};
}

std::string CTestCertificates::CaFile() const { return m_folder + "/ca.pem"; }
CertificatePair CTestCertificates::Device() const { return Pair("device"); }
CertificatePair CTestCertificates::WrongName() const { return Pair("wrongname"); }
CertificatePair CTestCertificates::Expired() const { return Pair("expired"); }
CertificatePair CTestCertificates::NotYetValid() const { return Pair("notyetvalid"); }
CertificatePair CTestCertificates::SelfSigned() const { return Pair("selfsigned"); }
CertificatePair CTestCertificates::OtherCa() const { return Pair("otherca-device"); }
std::string CTestCertificates::OtherCaFile() const { return m_folder + "/otherca.pem"; }
CertificatePair CTestCertificates::OtherCaChain() const {
    return {m_folder + "/otherca-chain.pem", m_folder + "/otherca-device.key"};
}

bool CTestCertificates::Make() {
    if (m_folder.empty()) return false;
    WriteText(m_folder + "/ip.ext", "subjectAltName=IP:127.0.0.1\n");
    WriteText(m_folder + "/wrong.ext", "subjectAltName=DNS:wrong-name.invalid\n");
    // openssl ca keeps its records in this database and takes the next number from the serial
    // file; both have to exist before its first run.
    WriteText(m_folder + "/index.txt", "");
    WriteText(m_folder + "/serial", "1000\n");
    // openssl ca is the one tool that takes arbitrary validity dates.
    WriteText(m_folder + "/ca.cnf",
              "[ca]\ndefault_ca = testca\n[testca]\ndir = .\ndatabase = ./index.txt\nnew_certs_dir = .\n"
              "serial = ./serial\ndefault_md = sha256\npolicy = anything\nunique_subject = no\n"
              "[anything]\ncommonName = supplied\n");
    const std::string newKey = kNewKey;
    // Makes a key and a signing request, name.key and name.csr; the two signing helpers below read
    // that request.
    auto request = [&](const std::string& name, const std::string& cn) {
        return Run("openssl req -new " + newKey + " -keyout " + name + ".key -out " + name + ".csr -subj '/CN=" +
                   cn + "'");
    };
    // The address or host name that clients check comes from the extension file at signing time,
    // as the request carries only a subject.
    auto caSigned = [&](const std::string& name, const std::string& caName, const std::string& ext) {
        return Run("openssl x509 -req -in " + name + ".csr -CA " + caName + ".pem -CAkey " + caName +
                   ".key -CAcreateserial -sha256 -days 365 -extfile " + ext + " -out " + name + ".pem");
    };
    auto dated = [&](const std::string& name, const std::string& start, const std::string& end) {
        return Run("openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in " + name +
                   ".csr -out " + name + ".pem -startdate " + start + " -enddate " + end + " -extfile ip.ext");
    };
    // The order carries dependencies: both CAs come before anything they sign, each request before
    // its signature, and the other CA's device certificate before the chain that contains it. The
    // && stops at the first failure, leaving the files made so far. The self-signed certificate
    // needs no request and gets its address through -addext.
    return Run("openssl req -x509 -new " + newKey +
               " -keyout ca.key -out ca.pem -days 3650 -subj '/CN=Device Sim Test CA'") &&
           Run("openssl req -x509 -new " + newKey +
               " -keyout otherca.key -out otherca.pem -days 3650 -subj '/CN=Device Sim Other CA'") &&
           request("device", "127.0.0.1") && caSigned("device", "ca", "ip.ext") &&
           request("wrongname", "wrong-name.invalid") && caSigned("wrongname", "ca", "wrong.ext") &&
           request("expired", "127.0.0.1") && dated("expired", "20200101000000Z", "20210101000000Z") &&
           request("notyetvalid", "127.0.0.1") && dated("notyetvalid", "20900101000000Z", "20910101000000Z") &&
           request("otherca-device", "127.0.0.1") && caSigned("otherca-device", "otherca", "ip.ext") &&
           Concatenate({"otherca-device.pem", "otherca.pem"}, "otherca-chain.pem") &&
           Run("openssl req -x509 -new " + newKey +
               " -keyout selfsigned.key -out selfsigned.pem -days 365 -subj '/CN=127.0.0.1'"
               " -addext subjectAltName=IP:127.0.0.1");
}

}  // namespace devicesim
