// Extensions whose load-time entry points misbehave (misbehaving.dll and
// its side file): get_update_url, get_init_addr, the init function and the
// release that fault or return what is no code, tables, names, build texts
// and decline reasons that point nowhere or run into memory that cannot be
// read. Each load runs in a child process with a time limit, loaded as the
// scan loads it, since without its guard such a DLL ends the game: the
// table of cases says what the load must make of each, and a seeded run of
// generated plans must neither end nor hang a child, load every sound plan
// and refuse every other one with a line.
#include "extension_fixture.h"
#include "extensions/extension_entry.h"
#include "host/code_search.h"
#include "runtime/settings.h"
#include "support/hostile_input.h"
#include "support/pe_damage.h"

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace ext_test;

namespace {

typedef std::vector<std::pair<std::wstring, std::wstring>> plan;

// What a child is to see, written beside its DLL: the code (or "refused"
// for any but 0), whether update checks are on, and the starts of debug
// lines that must be there after the path ({P}).
struct expectation {
    std::string code;
    u32 update_checks;
    std::vector<std::string> lines;
    std::string name; // the loaded slot's name, when it loads
    bool combat = true; // the loaded slot has a combat callback
};

std::wstring expect_path(const std::wstring& dll)
{
    return dll + L".expect";
}

// A change to the DLL's bytes, or null.
typedef void (*dll_damage)(pe_damage_layout& l);

void write_case(const std::wstring& dll, const plan& p, const expectation& e, dll_damage damage = nullptr)
{
    ASSERT_TRUE(CopyFileW(built(L"misbehaving.dll").c_str(), dll.c_str(), FALSE));
    if (damage) {
        std::vector<u8> bytes = test_file_read(dll.c_str());
        pe_damage_layout l = pe_damage_layout_of(bytes);
        damage(l);
        HANDLE f = CreateFileW(dll.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(f, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
        CloseHandle(f);
    }
    std::wstring plan_file = dll + L".plan";
    DeleteFileW(plan_file.c_str());
    for (const auto& kv : p)
        WritePrivateProfileStringW(L"plan", kv.first.c_str(), kv.second.c_str(), plan_file.c_str());
    std::ofstream out(utf8(expect_path(dll)), std::ios::binary);
    out << e.code << "\n" << e.update_checks << "\n" << e.name << "\n" << e.combat << "\n";
    for (const std::string& l : e.lines)
        out << l << "\n";
}

expectation read_expectation(const std::wstring& dll)
{
    std::vector<u8> bytes = test_file_read(expect_path(dll).c_str());
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    expectation e;
    std::string checks, combat;
    std::getline(in, e.code);
    std::getline(in, checks);
    e.update_checks = checks == "1";
    std::getline(in, e.name);
    std::getline(in, combat);
    e.combat = combat == "1";
    for (std::string l; std::getline(in, l);)
        e.lines.push_back(l);
    return e;
}

std::string with_path(std::string text, const std::string& path8)
{
    size_t at = text.find("{P}");
    if (at != std::string::npos)
        text.replace(at, 3, path8);
    return text;
}

// The child: loads its DLL as the scan's work item does and checks what
// its expectation file says.
TEST_F(extension_test, misbehaving_child)
{
    const wchar_t* input = hostile_child_input();
    if (!input)
        GTEST_SKIP() << "run by the hostile-input tests only";
    expectation e = read_expectation(input);
    g_core.settings.check_version3_ext = e.update_checks;
    std::string path8 = utf8(input);
    u32 code = load_file(input);
    std::vector<std::string> lines = debug_lines();
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    if (e.code == "refused") {
        EXPECT_NE(code, (u32)EXTENSION_LOADED) << all;
    } else {
        EXPECT_EQ(code, (u32)std::stoul(e.code)) << all;
    }
    for (const std::string& l : e.lines)
        EXPECT_TRUE(has_line_starting(lines, with_path(l, path8))) << "no line " << with_path(l, path8) << " in\n"
                                                                   << all;
    if (code == EXTENSION_LOADED) {
        ASSERT_EQ(slot_at(0)->loaded, 1u);
        EXPECT_EQ(std::string(slot_at(0)->name), e.name);
        void* combat = (void*)slot_at(0)->combat;
        EXPECT_EQ(combat != nullptr, e.combat) << combat;
        EXPECT_TRUE(!combat || code_executable((u64)combat)) << "a published callback is code: " << combat;
    } else {
        EXPECT_EQ(slot_at(0)->size, 0u) << "the slot is free again";
        EXPECT_TRUE(has_line_starting(lines, "warning: failed to load \"" + path8 + "\"")) << all;
    }
    // A DLL whose entry point or release faulted stays mapped; every other
    // refused one is unloaded.
    bool faulted = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(path8) != std::string::npos && l.find(" faulted (exception ") != std::string::npos;
    });
    if (code != EXTENSION_LOADED) {
        EXPECT_EQ(module_mapped(input), faulted) << all;
    }
}

const char R[] = "warning: failed to load \"{P}\": ";

struct entry_case {
    const char* what;
    plan p;
    expectation e;
    dll_damage damage = nullptr;
};

std::vector<entry_case> entry_cases()
{
    const std::string fault = "faulted (exception C0000005 at 0x";
    return {
        {"a sound plan loads", {}, {"0", 0, {"extensions: misbehaving 0x"}, "misbehaving"}},
        {"get_init_addr faults", {{L"get_init", L"fault"}}, {"6", 0, {R + ("get_init_addr " + fault)}, ""}},
        {"get_init_addr returns data", {{L"get_init", L"data"}}, {"6", 0, {R + std::string("get_init_addr returned no code (0x")}, ""}},
        {"get_init_addr returns an unmapped address", {{L"get_init", L"unmapped"}},
         {"6", 0, {R + std::string("get_init_addr returned no code (0x")}, ""}},
        {"get_init_addr returns a kernel address", {{L"get_init", L"kernel"}},
         {"6", 0, {R + std::string("get_init_addr returned no code (0xFFFF800000001000)")}, ""}},
        {"get_init_addr returns null", {{L"get_init", L"null"}},
         {"6", 0, {"warning: failed to load \"{P}\", no init function found"}, ""}},
        {"init faults", {{L"init", L"fault"}}, {"5", 0, {R + ("init function " + fault)}, ""}},
        {"init returns an unmapped table", {{L"init", L"unmapped"}},
         {"5", 0, {R + std::string("unreadable function table (0x")}, ""}},
        {"init returns a non-canonical table", {{L"init", L"noncanonical"}},
         {"5", 0, {R + std::string("unreadable function table (0x900000000000)")}, ""}},
        {"init returns a table that runs into an unreadable page", {{L"init", L"pageend"}},
         {"5", 0, {R + std::string("unreadable function table (0x")}, ""}},
        {"init returns a small number", {{L"init", L"small"}},
         {"5", 0, {R + std::string("unreadable function table (0x10)")}, ""}},
        {"a decline whose reason is unmapped", {{L"signature", L"0"}, {L"reason", L"unmapped"}},
         {"1", 0, {R + std::string("unreadable decline reason (0x")}, ""}},
        {"a decline whose reason runs into an unreadable page", {{L"signature", L"0"}, {L"reason", L"pageend"}},
         {"1", 0, {R + std::string("unreadable decline reason (0x")}, ""}},
        {"a decline with a long reason is told, cut",
         {{L"signature", L"0"}, {L"reason", L"long"}},
         {"1", 0, {"warning: failed to load \"{P}\", extension provided: xxxxxxxxxxxxxxxx"}, ""}},
        {"a name that points nowhere", {{L"name", L"unmapped"}}, {"5", 0, {R + std::string("unreadable name (0x")}, ""}},
        {"a name that runs into an unreadable page", {{L"name", L"pageend"}},
         {"5", 0, {R + std::string("unreadable name (0x")}, ""}},
        {"a build text that cannot be read", {{L"build", L"noaccess"}},
         {"5", 0, {R + std::string("unreadable build text (0x")}, ""}},
        {"a long name loads, cut", {{L"name", L"long"}},
         {"0", 0, {"extensions: xxxx"}, std::string(EXTENSION_TEXT_BYTES - 1, 'x')}},
        {"a callback that is data", {{L"callback", L"data"}},
         {"5", 0, {R + std::string("callback at offset 40 is no code (0x")}, ""}},
        {"a callback that points nowhere", {{L"callback", L"unmapped"}},
         {"5", 0, {R + std::string("callback at offset 40 is no code (0x")}, ""}},
        // A size of 44 ends in the middle of the combat callback (40-47):
        // its low half alone is no address, and no field.
        {"a size that cuts a callback in half loads without it", {{L"size", L"44"}, {L"callback", L"data"}},
         {"0", 0, {"extensions: misbehaving 0x"}, "misbehaving", false}},
        {"get_update_url faults", {{L"update", L"fault"}}, {"7", 1, {R + ("get_update_url " + fault)}, ""}},
        {"an update address that cannot be read", {{L"update", L"pageend"}},
         {"7", 1, {R + std::string("unreadable update address (0x")}, ""}},
        {"without update checks the update address is not asked for", {{L"update", L"fault"}},
         {"0", 0, {"extensions: misbehaving 0x"}, "misbehaving"}},
        {"a release that faults on the way out of a decline", {{L"signature", L"0"}, {L"release", L"fault_later"}},
         {"1", 0, {"warning: release of \"{P}\" failed: release function " + fault}, ""}},
        // A release that faulted keeps its DLL mapped (the child checks).
        {"get_release_addr that faults", {{L"init", L"null"}, {L"release", L"fault"}},
         {"5", 0, {"warning: release of \"{P}\" failed: get_release_addr " + fault}, ""}},
        {"get_release_addr that returns data", {{L"signature", L"0"}, {L"release", L"data"}},
         {"1", 0, {"warning: release of \"{P}\" failed: release function is no code (0x"}, ""}},
        // The unwinding of a fault in init reads the image's exception
        // table: one outside the image ends the game on the way.
        {"an init that faults in an image whose exception table lies outside it",
         {{L"init", L"fault"}},
         {"7", 0, {R + std::string("exception table outside the file")}, ""},
         [](pe_damage_layout& l) {
             l.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION].VirtualAddress = PE_DAMAGE_OUTSIDE;
         }},
    };
}

TEST_F(extension_test, each_misbehaving_entry_point_is_refused_with_a_line_and_the_game_goes_on)
{
    std::vector<entry_case> cases = entry_cases();
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < cases.size(); i++) {
        paths.push_back(folder + L"bin64\\kelvra_misbehaving_" + std::to_wstring(i) + L".dll");
        write_case(paths.back(), cases[i].p, cases[i].e, cases[i].damage);
    }
    std::vector<hostile_outcome> r = hostile_run_cases("extension_test.misbehaving_child", paths, 60000);
    for (size_t i = 0; i < r.size(); i++)
        EXPECT_TRUE(hostile_survived(r[i]) && r[i].exit_code == 0) << cases[i].what << ": " << hostile_describe(r[i]);
}

// A generated plan: each thing behaves soundly or is given one kind of
// misbehaviour, chosen by the seed alone, so that a failing seed can be
// replayed. A plan in which nothing misbehaves must load.
struct generated {
    plan p;
    bool sound;
    u32 update_checks;
};

generated plan_generate(u32 seed)
{
    hostile_random random = hostile_random_seed(seed);
    auto next = [&random]() { return hostile_random_next(&random); };
    // Kinds a text may point at and still be read; the rest cannot be.
    static const wchar_t* const pointers[] = {L"unmapped", L"noaccess", L"kernel", L"noncanonical", L"small", L"pageend"};
    struct field {
        const wchar_t* key;
        std::vector<const wchar_t*> extra; // misbehaviours beside the pointer kinds
        bool data_is_bad;                  // data is no code: bad for what is called
    } fields[] = {
        {L"update", {L"fault"}, false},   {L"get_init", {L"fault", L"null"}, true},
        {L"init", {L"fault", L"null"}, false}, {L"name", {}, false},
        {L"build", {}, false},           {L"callback", {}, true},
        {L"release", {L"fault", L"fault_later"}, true},
    };
    generated g = {{}, true, next() % 2};
    for (const field& f : fields) {
        if (next() % 4)
            continue; // most things behave
        std::vector<const wchar_t*> kinds(std::begin(pointers), std::end(pointers));
        kinds.insert(kinds.end(), f.extra.begin(), f.extra.end());
        if (f.data_is_bad)
            kinds.push_back(L"data");
        const wchar_t* kind = kinds[next() % kinds.size()];
        g.p.push_back({f.key, kind});
        bool release = !wcscmp(f.key, L"release");
        bool update = !wcscmp(f.key, L"update");
        // A failing release does not stop a load; an update address is
        // only asked for with update checks on.
        if (!release && (!update || g.update_checks))
            g.sound = false;
    }
    if (next() % 6 == 0) {
        g.p.push_back({L"signature", L"0"});
        g.sound = false;
    }
    return g;
}

TEST_F(extension_test, generated_misbehaving_plans_neither_crash_nor_hang_and_each_refusal_is_told)
{
    const u32 seeds = 60;
    std::vector<std::wstring> paths;
    std::vector<generated> plans;
    for (u32 seed = 1; seed <= seeds; seed++) {
        generated g = plan_generate(seed);
        expectation e = {g.sound ? "0" : "refused", g.update_checks, {}, "misbehaving"};
        if (g.sound)
            e.lines.push_back("extensions: misbehaving 0x");
        paths.push_back(folder + L"bin64\\kelvra_generated_" + std::to_wstring(seed) + L".dll");
        write_case(paths.back(), g.p, e);
        plans.push_back(g);
    }
    std::vector<hostile_outcome> r = hostile_run_cases("extension_test.misbehaving_child", paths, 60000);
    for (size_t i = 0; i < r.size(); i++) {
        std::string described;
        for (const auto& kv : plans[i].p)
            described += " " + utf8(kv.first) + "=" + utf8(kv.second);
        EXPECT_TRUE(hostile_survived(r[i]) && r[i].exit_code == 0)
            << "seed " << i + 1 << (plans[i].update_checks ? " (update checks)" : "") << ":" << described << ": "
            << hostile_describe(r[i]);
    }
}

} // namespace
