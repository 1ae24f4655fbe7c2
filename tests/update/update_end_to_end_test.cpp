// The whole self-update on a made-up game: the test build of the DLL as its
// d3d11.dll, a newer release on the test HTTPS server. The game's check opens
// the update window, the window's first frames start the download, the file
// is verified and the button's action starts the updater, which ends the
// game, installs the release and starts the game again with its arguments.
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "runtime/checksum.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(update_end_to_end, a_newer_release_is_downloaded_verified_installed_and_the_game_restarted)
{
    test_http_server server;
    ASSERT_TRUE(test_http_server_start(&server, TLS_TRUSTED));
    test_game_folder game(L"update_e2e");
    std::vector<u8> release = test_file_read(test_dll_path().c_str());
    for (const char* t = "a newer release"; *t; t++)
        release.push_back((u8)*t);
    std::wstring served = game.folder + L"\\served.dll";
    test_write_bytes(served, release);
    char* md5 = nullptr;
    ASSERT_TRUE(file_hash_hex(served.c_str(), &md5, CALG_MD5));
    std::wstring endpoint = test_update_endpoint(
        &server, {{"md5", md5}, {"lm", "20240701"}, {"file", test_unix_path(served)}});
    mem_free(md5);

    test_box_watcher watcher(&game);
    std::wstring line = L"\"" + game.exe + L"\" -mapid 7 --autologin";
    HANDLE process = game.start(line, {{L"KELVRA_TEST_GAME_MODE", L"update"},
                                       {L"KELVRA_TEST_GAME_LOAD", L"d3d11.dll"},
                                       {L"KELVRA_UPDATE_ENDPOINT", endpoint},
                                       {L"KELVRA_TEST_PROXY_MODE", L"11"}});
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(WaitForSingleObject(process, WAIT_DEADLINE_MS), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    EXPECT_EQ(code, 0u) << "ended by the updater (a failed step exits with its number)";
    ASSERT_TRUE(wait_until([&] { return game.starts_read().size() == 2; }));
    auto starts = game.starts_read();
    EXPECT_EQ(starts[0].second, "-mapid 7 --autologin");
    EXPECT_EQ(starts[1].second, "-mapid 7 --autologin");
    EXPECT_EQ(test_file_read(game.dll.c_str()), release);
    EXPECT_FALSE(test_file_exists(game.dll + L".new"));
    EXPECT_TRUE(watcher.seen().empty()) << watcher.seen()[0];
    EXPECT_FALSE(game.decoy_ran());
    std::vector<u8> log = test_file_read((game.addon + L"\\kelvra.log").c_str());
    std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("info: downloaded kelvra update: "), std::string::npos) << text;
    std::string asked;
    for (const std::string& l : test_http_requests(&server))
        asked += l + "\n";
    EXPECT_NE(asked.find("/kelvra/x64/d3d11.dll.md5sum\t20240627.211006-541-x64"), std::string::npos) << asked;
    EXPECT_NE(asked.find("/kelvra/x64/d3d11.dll\t20240627.211006-541-x64"), std::string::npos) << asked;
    if (getenv("KELVRA_DEMO")) {
        printf("game started: pid %u, arguments \"%s\"\n", starts[0].first, starts[0].second.c_str());
        printf("game restarted by the updater: pid %u, arguments \"%s\"\n", starts[1].first, starts[1].second.c_str());
        printf("d3d11.dll is now the served release (%zu bytes)\n", release.size());
    }
    test_http_server_stop(&server);
}

} // namespace
