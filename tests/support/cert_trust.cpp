// Adds a DER certificate to the CurrentUser Root store of the running Wine
// prefix, so that WinHTTP trusts the test certificate authority of the
// loopback HTTPS server (tests/scripts/https_fixture.sh runs it once per
// test run; the prefix is thrown away afterwards).
//
//   cert_trust.exe CERTIFICATE.der
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: cert_trust CERTIFICATE.der\n");
        return 2;
    }
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cert_trust: cannot open %ls: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    std::vector<BYTE> der(GetFileSize(file, nullptr));
    DWORD got = 0;
    BOOL read = ReadFile(file, der.data(), (DWORD)der.size(), &got, nullptr);
    CloseHandle(file);
    if (!read || got != der.size() || der.empty()) {
        fprintf(stderr, "cert_trust: cannot read %ls\n", argv[1]);
        return 1;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) {
        fprintf(stderr, "cert_trust: cannot open the Root store: error %lu\n", GetLastError());
        return 1;
    }
    BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added) {
        fprintf(stderr, "cert_trust: cannot add the certificate: error %lu\n", error);
        return 1;
    }
    return 0;
}
