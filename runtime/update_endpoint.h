// Where the releases of the system are published. The version check, the
// self-update and the update link handed to outside add-on loaders all take
// their addresses from here.
#pragma once

// The server, with its scheme. Concatenate with L"" for a wide text.
#define UPDATE_ENDPOINT "https://update.kelvra.invalid"
// The current release's DLL below the endpoint.
#define UPDATE_PATH_DLL "/kelvra/x64/d3d11.dll"
