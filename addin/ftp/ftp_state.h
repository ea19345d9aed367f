// The one FTP state of the loaded component, shared by every add-in object: WinINet session
// and connection, proxy, block size, cancel flag and the progress window.
#pragma once
#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <string>

struct FtpState {
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  std::wstring proxy, proxyUser, proxyPassword;
  DWORD blockSize = 4096;
  volatile bool cancel = false;
  HWND progress = nullptr;
  bool determinate = false;
  // A transfer is running: the message pump may call methods re-entrantly, and these must
  // not free or replace the handles the transfer uses.
  bool transferring = false;
  // FtpCloseSession arrived during a transfer: it cancelled the transfer, which closes the
  // session once it has let go of its handles.
  bool closeRequested = false;
};

FtpState& Ftp();
void FtpModuleStart();

// Closes the connection and the session, and the progress window.
void FtpCloseAll();
// Closes the connection if there is one.
void FtpCloseConnection();

// The session of InternetOpen, through the proxy when one is set, with the proxy's user and
// password where the system takes them on a session; null (the system's error kept) when the
// session cannot be opened.
HINTERNET FtpOpenInternet(const FtpState& ftp);
// Gives a handle the proxy's user and password, when a proxy and a user are set. WinINet takes
// them on the connection handle (some versions on the session too), so a connection gets them
// as well; false (the system's error kept) when the system refuses them.
bool FtpSetProxyCredentials(HINTERNET handle, const FtpState& ftp);
// The code of the server's last reply on this thread (InternetGetLastResponseInfo), 0 if none.
int LastReplyCode();
// The last add-in object was released: the session is closed now (sending QUIT), not left to
// the end of the process, where DllMain may not touch the network.
void FtpLastObjectReleased();

// Remote paths take slashes only.
std::wstring RemotePath(std::wstring path);

// Looks a remote file up in the listing (bypassing any cache): 0 found (with its size),
// 1 no such file, 100 any other failure. The size is the listing's whole 64 bits; 0 also
// when the listing gives none.
long FtpLookUp(const std::wstring& remote, std::uint64_t* size);
