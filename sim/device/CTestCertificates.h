// Certificates for TLS tests, made at test time with the openssl command-line tool: a CA, a device
// certificate for 127.0.0.1 signed by it, and one certificate per way a device certificate can fail.
#pragma once

#include <string>
#include <vector>

namespace devicesim {

struct CertificatePair {
    std::string cert;  // PEM file
    std::string key;   // PEM file
};

// Makes everything into a fresh folder under parent on Make() and removes the folder on destruction,
// so test processes running side by side never share files. Not thread-safe; one per test process.
class CTestCertificates {
public:
    explicit CTestCertificates(const std::string& parent);
    ~CTestCertificates();
    CTestCertificates(const CTestCertificates&) = delete;
    CTestCertificates& operator=(const CTestCertificates&) = delete;

    // False when openssl failed; the log of its output is in Folder()/openssl.log.
    bool Make();
    const std::string& Folder() const { return m_folder; }

    std::string CaFile() const;             // the trusted CA
    CertificatePair Device() const;         // SAN IP:127.0.0.1, signed by the CA
    CertificatePair WrongName() const;      // names another host only
    CertificatePair Expired() const;        // valid 2020 to 2021
    CertificatePair NotYetValid() const;    // valid from 2090
    CertificatePair SelfSigned() const;     // for 127.0.0.1, signed by itself
    CertificatePair OtherCa() const;        // for 127.0.0.1, signed by a CA not in CaFile()
    CertificatePair OtherCaChain() const;   // OtherCa() served together with its self-signed CA
    std::string OtherCaFile() const;        // the CA behind OtherCa(), in no file that CaFile() names

private:
    bool Run(const std::string& command) const;
    bool Concatenate(const std::vector<std::string>& parts, const std::string& name) const;
    CertificatePair Pair(const std::string& name) const;

    std::string m_folder;
};

}  // namespace devicesim
