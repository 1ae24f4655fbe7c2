// The ini file held in memory: the encodings a file may come in, lines read
// as the profile functions read them (the system's own reader against
// Wine's on the same files), what the system does not know kept as it was,
// and a seeded run of changes against a plain map.
#include "runtime/ini_doc.h"
#include "runtime/memory.h"
#include "support/hostile_cases.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The bytes carry no byte order mark; a caller that wants one puts FF FE in front.
std::string wide_le(const std::wstring& text)
{
    return hostile_utf16_bytes(text);
}

std::string wide_be(const std::wstring& text)
{
    return hostile_utf16_bytes(text, true);
}

// Parses a byte string and returns a document that the caller releases with ini_doc_free, or null
// when the input is refused. Both outputs may be left out. When status is given it is written on
// every call, also on a refusal, so a value from an earlier call cannot remain.
ini_doc* parse(const std::string& bytes, u32* encoding = nullptr, u32* status = nullptr)
{
    u32 e = 0, s = 0;
    ini_doc* d = ini_doc_parse((const u8*)bytes.data(), (u32)bytes.size(), &e, &s);
    if (encoding)
        *encoding = e;
    if (status)
        *status = s;
    return d;
}

// The value as a text; "<none>" for a missing key.
std::wstring get(const ini_doc* d, const wchar_t* section, const wchar_t* key)
{
    // A key with an empty value gives a pointer and n = 0, a missing key gives null, so the two
    // stay distinct. The text is built from n and not from a terminator.
    u32 n = 0;
    const wchar_t* v = ini_doc_get(d, section, key, &n);
    return v ? std::wstring(v, n) : L"<none>";
}

std::string bytes_of(const ini_doc* d)
{
    // The buffer belongs to the caller and is freed after the copy. Its length must come from n,
    // because UTF-16 text is full of zero bytes.
    u32 n = 0;
    u8* b = ini_doc_bytes(d, &n);
    std::string out((const char*)b, n);
    mem_free(b);
    return out;
}

std::vector<std::wstring> names_of(const ini_doc* d)
{
    // Asked twice: with null for the size in characters, then for the names. The extra element
    // keeps data() usable when there are no sections and leaves a zero after the list.
    std::vector<wchar_t> buffer(ini_doc_section_names(d, nullptr) + 1);
    u32 n = ini_doc_section_names(d, buffer.data());
    std::vector<std::wstring> names;
    // The names follow each other, each with its terminator, so a step is the length plus one. An
    // empty name would end the walk early.
    for (const wchar_t* s = buffer.data(); s < buffer.data() + n && *s; s += wcslen(s) + 1)
        names.push_back(s);
    return names;
}

} // namespace

TEST(ini_encoding, every_way_a_file_comes_is_told)
{
    // The path has three Greek letters, so reading it back shows that the characters were decoded
    // and not just the ASCII part.
    std::wstring text = L"[session]\r\nhistory_length=7\r\nboss_encounter_path=C:\\\u0394\u03b5\u03b4\r\n";
    // Without a mark, the zero bytes tell the two UTF-16 orders apart: [ is 5B 00 in little endian
    // and 00 5B in big endian. Text with hardly any zero bytes, or with as many on either side, is
    // expected as INI_ENCODING_NOT_TEXT. An odd last byte must not change the answer.
    struct row {
        std::string bytes;
        u32 encoding;
        bool holds_text; // read as the text above
        const char* why;
    } rows[] = {
        {"", INI_ENCODING_EMPTY, false, "empty"},
        {"\xFF\xFE" + wide_le(text), INI_ENCODING_UTF16LE, true, "UTF-16LE after its mark"},
        {"\xFF\xFE" + wide_le(text) + "\n", INI_ENCODING_UTF16LE, true, "the same with an odd byte after it"},
        {wide_le(text), INI_ENCODING_UTF16LE_BARE, true, "UTF-16LE without its mark"},
        {wide_le(text) + "\n", INI_ENCODING_UTF16LE_BARE, true, "without its mark, of odd length"},
        {"\xFE\xFF" + wide_be(text), INI_ENCODING_UTF16BE, true, "UTF-16BE after its mark"},
        {wide_be(text), INI_ENCODING_UTF16BE_BARE, true, "UTF-16BE without its mark"},
        {wide_be(text) + "\n", INI_ENCODING_UTF16BE_BARE, true, "UTF-16BE without its mark, of odd length"},
        {wide_le(L"\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e[s]"), INI_ENCODING_NOT_TEXT, false,
         "without its mark, mostly characters beyond Latin-1: not told from bytes of no meaning"},
        {HOSTILE_BYTES("\x01\x00\x00\x01\x02\x00\x00\x02"), INI_ENCODING_NOT_TEXT, false,
         "zero bytes on both sides alike"},
        {"\xEF\xBB\xBF[session]\r\nhistory_length=7\r\nboss_encounter_path=C:\\\xCE\x94\xCE\xB5\xCE\xB4\r\n",
         INI_ENCODING_UTF8, true, "UTF-8 after its mark"},
        {"\xEF\xBB\xBF[session]\r\npath=C:\\\xCE\r\n", INI_ENCODING_NOT_TEXT, false, "not the UTF-8 its mark says"},
        {"[session]\r\nhistory_length=7\r\nboss_encounter_path=C:\\\xCE\x94\xCE\xB5\xCE\xB4\r\n",
         INI_ENCODING_UTF8_BARE, true, "UTF-8 without a mark"},
        {"[session]\r\nhistory_length=7\r\n", INI_ENCODING_UTF8_BARE, false, "ASCII"},
        {"[session]\r\npath=C:\\K\xE4rna\r\n", INI_ENCODING_ANSI, false, "8-bit text that is no UTF-8"},
        {wide_le(L"[session]") + std::string(2, '\0'), INI_ENCODING_NOT_TEXT, false, "a NUL character"},
        {HOSTILE_BYTES("[session]\0x=1"), INI_ENCODING_NOT_TEXT, false, "a NUL byte in 8-bit text"},
        {std::string(4096, '\0'), INI_ENCODING_NOT_TEXT, false, "zeros"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(ini_encoding_of((const u8*)r.bytes.data(), (u32)r.bytes.size()), r.encoding) << r.why;
        // False does not always mean refused: the ASCII row is readable text, it only lacks the
        // path asked for below.
        if (!r.holds_text)
            continue;
        ini_doc* d = parse(r.bytes);
        ASSERT_NE(d, nullptr) << r.why;
        EXPECT_EQ(get(d, L"session", L"history_length"), L"7") << r.why;
        // Asked in capitals, since section names match without regard to case.
        EXPECT_EQ(get(d, L"SESSION", L"boss_encounter_path"), L"C:\\\u0394\u03b5\u03b4") << r.why;
        ini_doc_free(d);
    }
    u32 status = 0;
    // A std::string made from a plain literal would end at the first NUL, so texts with one inside
    // go through HOSTILE_BYTES.
    EXPECT_EQ(parse(HOSTILE_BYTES("[s]\r\nk=\0"), nullptr, &status), nullptr);
    EXPECT_EQ(status, (u32)INI_READ_NOT_TEXT);
    // Two zero bytes are one NUL character in UTF-16. The mark settles the encoding, but the text
    // is refused all the same.
    EXPECT_EQ(parse("\xFF\xFE" + wide_le(L"[s]") + std::string(2, '\0'), nullptr, &status), nullptr)
        << "a NUL character after the mark";
    EXPECT_EQ(status, (u32)INI_READ_NOT_TEXT);
}

// The reader agrees with the profile functions on every file they read:
// the same texts, in ANSI and in UTF-16 after the mark, asked the same keys.
TEST(ini_doc, lines_are_read_as_the_profile_functions_read_them)
{
    // Each line is a case where readers could differ: spaces and tabs around key and value, whole
    // and half quotes, a second equals sign, a line with none, a repeated key, a repeated section,
    // a bracket inside a section name and a last line without a break.
    std::wstring text = L"; a comment\r\n"
                        L"orphan=before any section\r\n"
                        L"[Session]\r\n"
                        L"  Spaced Key  =  spaced value  \r\n"
                        L"quoted=\"in quotes\"\r\n"
                        L"single='in single quotes'\r\n"
                        L"half=\"only one\r\n"
                        L"empty=\r\n"
                        L"equals=a=b=c\r\n"
                        L"no equals here\r\n"
                        L";commented=1\r\n"
                        L"dup=first\r\n"
                        L"DUP=second\r\n"
                        L"\tTabbed\t=\tx\t\r\n"
                        L"[other]\n"
                        L"lf=only\n"
                        L"[session]\r\n"
                        L"dup=from the second section\r\n"
                        L"later=only in the second section\r\n"
                        L"[bracket]inside]\r\n"
                        L"k=v\r\n"
                        L"   [indented]   \r\n"
                        L"k=indented\r\n"
                        L"last=no line break";
    // No expected values are listed, because the profile function supplies them from the same
    // file. The two keys that do not exist check that both sides give the default.
    struct ask {
        const wchar_t* section;
        const wchar_t* key;
    } asks[] = {
        {L"session", L"spaced key"}, {L"session", L"quoted"},  {L"session", L"single"},
        {L"session", L"half"},       {L"session", L"empty"},   {L"session", L"equals"},
        {L"session", L"no equals here"}, {L"session", L";commented"}, {L"session", L"dup"},
        {L"session", L"tabbed"},     {L"other", L"lf"},        {L"session", L"later"},
        {L"bracket]inside", L"k"},   {L"indented", L"k"},      {L"indented", L"last"},
        {L"session", L"missing"},    {L"missing", L"k"},
    };
    // Narrows character by character, which is right only while the text stays pure ASCII.
    std::string ansi(text.begin(), text.end());
    for (const std::string& bytes : {ansi, "\xFF\xFE" + wide_le(text)}) {
        std::wstring path = test_file_write(L"ini_doc_profile.ini", bytes.data(), bytes.size());
        ASSERT_FALSE(path.empty());
        ini_doc* d = parse(bytes);
        ASSERT_NE(d, nullptr);
        for (const ask& a : asks) {
            wchar_t wine[256];
            // The default is the text that get returns for a missing key, so a key missing on both
            // sides compares equal, and an empty value does not pass for a missing one. The buffer
            // is longer than any value in the file.
            GetPrivateProfileStringW(a.section, a.key, L"<none>", wine, 256, path.c_str());
            EXPECT_EQ(get(d, a.section, a.key), std::wstring(wine)) << "[" << testing::PrintToString(a.section)
                                                                    << "] " << testing::PrintToString(a.key);
        }
        ini_doc_free(d);
        DeleteFileW(path.c_str());
    }
}

// A file read and written again unchanged is the same text; a change
// touches its own line, and everything else (comments, lines of no
// meaning, sections and keys the system does not know) stays.
TEST(ini_doc, what_the_system_does_not_know_is_kept)
{
    // The line ends are mixed on purpose and the last line has none: writing back must not even
    // them out.
    std::wstring text = L"; the player's notes\r\n"
                        L"[keys]\r\n"
                        L"global_hide=72\r\n"
                        L"my_own_key = keep me \r\n"
                        L"\r\n"
                        L"[player]\r\n"
                        L"anything=at all\r\n"
                        L"junk line without meaning\n"
                        L"[session]\r\n"
                        L"history_length=4\r\n"
                        L"last=no break";
    std::string file = "\xFF\xFE" + wide_le(text);
    ini_doc* d = parse(file);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(ini_doc_changed(d));
    EXPECT_EQ(bytes_of(d), file) << "unchanged: the same bytes";

    // Setting a value equal to the present one must not mark the document as changed.
    ini_doc_set(d, L"keys", L"global_hide", L"72");
    EXPECT_FALSE(ini_doc_changed(d)) << "the same value is no change";
    // The key is found without regard to case and only its value is replaced, so the file keeps
    // its own spelling, global_hide=0x48.
    ini_doc_set(d, L"KEYS", L"Global_Hide", L"0x48");
    // A new key goes to the end of its section, which here is after the blank line and directly
    // before [player].
    ini_doc_set(d, L"keys", L"global_close", L"81");
    // The value is cut at the line break, so 7 is stored. Otherwise the rest would become a second
    // history_length line in the file.
    ini_doc_set(d, L"session", L"history_length", L"7\r\nhistory_length=9");
    // The section's last line has no break, so one must be added first; otherwise the two lines
    // would run together as last=no breakfont_size=13.
    ini_doc_set(d, L"session", L"font_size", L"13");
    // A section that does not exist yet is added at the end of the file.
    ini_doc_set(d, L"panel_dps", L"visible", L"1");
    EXPECT_TRUE(ini_doc_changed(d));
    std::wstring want = L"; the player's notes\r\n"
                        L"[keys]\r\n"
                        L"global_hide=0x48\r\n"
                        L"my_own_key = keep me \r\n"
                        L"\r\n"
                        L"global_close=81\r\n"
                        L"[player]\r\n"
                        L"anything=at all\r\n"
                        L"junk line without meaning\n"
                        L"[session]\r\n"
                        L"history_length=7\r\n"
                        L"last=no break\r\n"
                        L"font_size=13\r\n"
                        L"[panel_dps]\r\n"
                        L"visible=1\r\n";
    EXPECT_EQ(bytes_of(d), "\xFF\xFE" + wide_le(want));
    EXPECT_EQ(get(d, L"session", L"history_length"), L"7") << "a value ends at its line break";
    // The spaces around the key and the value stay in the file but are not part of the value read.
    EXPECT_EQ(get(d, L"keys", L"my_own_key"), L"keep me");

    EXPECT_EQ(ini_doc_remove_section(d, L"Player"), 1u);
    EXPECT_EQ(get(d, L"player", L"anything"), L"<none>");
    // The document is still written as UTF-16, so the search text must be in that form too.
    std::string removed = bytes_of(d);
    EXPECT_EQ(removed.find(wide_le(L"anything")), std::string::npos);
    EXPECT_EQ(removed.find(wide_le(L"junk line")), std::string::npos) << "the section's lines go with it";
    // Setting a key in the removed section creates it anew, and the old keys must not return with
    // it.
    ini_doc_set(d, L"player", L"back", L"again");
    EXPECT_EQ(get(d, L"player", L"back"), L"again");
    EXPECT_EQ(get(d, L"player", L"anything"), L"<none>");
    ini_doc_free(d);
}

// Sections are listed once each, in file order, however long.
TEST(ini_doc, section_names_in_file_order)
{
    // A name this long shows that the list has no small fixed limit; names_of sizes its buffer by
    // the first call.
    std::string long_name(20000, 's');
    ini_doc* d = parse("[keys]\r\n[" + long_name + "]\r\n[session]\r\n[]\r\n[panel_dps]\r\n[SESSION]\r\nk=v\r\n");
    ASSERT_NE(d, nullptr);
    // A section added by a set is listed as well, after those from the file.
    ini_doc_set(d, L"panel_chcli0", L"visible", L"1");
    // [] has no name and is left out, and [SESSION] equals [session], so it gets no second entry.
    EXPECT_EQ(names_of(d), (std::vector<std::wstring>{L"keys", std::wstring(long_name.begin(), long_name.end()),
                                                     L"session", L"panel_dps", L"panel_chcli0"}));
    EXPECT_EQ(get(d, L"session", L"k"), L"<none>") << "the first of two equal sections is the one read";
    ini_doc_free(d);
}

// A generated run: random sets and removals on a random file, checked
// against a plain map after each write and read back; a failing seed is
// replayed by its number.
TEST(ini_doc, a_seeded_run_of_changes_agrees_with_a_map)
{
    for (u32 seed = 1; seed <= 30; seed++) {
        SCOPED_TRACE(seed);
        // Seeds start at 1 and the factor is odd, so the state is not zero; from zero the
        // generator below would give only zeros.
        u32 s = seed * 2654435761u;
        // A xorshift generator. It captures s by reference, so each call moves the state on and
        // the whole run follows from the seed.
        auto next = [&s]() {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            return s;
        };
        // The document matches names without regard to case and a map does not, so the model
        // stores and looks up names in lower case.
        auto lower = [](std::wstring t) {
            for (wchar_t& c : t)
                c = (wchar_t)towlower(c);
            return t;
        };
        // Mixed case and characters beyond ASCII, so the matching is tried on more than plain
        // lower-case names.
        const wchar_t* sections[] = {L"keys", L"Session", L"panel_chcli1", L"panel_\u03a9", L"x"};
        const wchar_t* keys[] = {L"a", L"B", L"visible", L"page", L"\u65e5"};
        std::map<std::pair<std::wstring, std::wstring>, std::wstring> model;
        // A file of some of the sections, each once, with some of the keys,
        // each once, in any order and case, between lines of no meaning.
        std::wstring text = L"; made by seed\r\n";
        // About a third of the sections and half of the keys are left out, so later sets meet both
        // present and missing ones. No name comes twice, because the model has no rule for which
        // of two equal keys counts.
        for (const wchar_t* sec : sections) {
            if (next() % 3 == 0)
                continue;
            text += L"[" + (next() % 2 ? lower(sec) : std::wstring(sec)) + L"]\r\n";
            for (const wchar_t* key : keys) {
                if (next() % 2)
                    continue;
                std::wstring value = std::to_wstring(next());
                text += (next() % 2 ? lower(key) : std::wstring(key)) + L"=" + value + L"\r\n";
                if (next() % 3 == 0)
                    text += L"junk " + std::to_wstring(next()) + L"\r\n";
                model[std::make_pair(lower(sec), lower(key))] = value;
            }
        }
        ini_doc* d = parse("\xFF\xFE" + wide_le(text));
        ASSERT_NE(d, nullptr);
        for (u32 step = 0; step < 40; step++) {
            // Two separate initialisers, so the two calls of next run in a fixed order and a seed
            // replays the same steps.
            std::wstring sec = sections[next() % 5], key = keys[next() % 5];
            // About one step in eight removes a section. It may be absent, in which case neither
            // side has anything to remove.
            if (next() % 8 == 0) {
                ini_doc_remove_section(d, sec.c_str());
                // erase returns the following element, so the iterator moves on in both branches
                // and the loop head has no step.
                for (auto it = model.begin(); it != model.end();)
                    it = it->first.first == lower(sec) ? model.erase(it) : std::next(it);
            } else {
                std::wstring value = L"v" + std::to_wstring(next() % 1000);
                ini_doc_set(d, sec.c_str(), key.c_str(), value.c_str());
                model[std::make_pair(lower(sec), lower(key))] = value;
            }
            // Happens after steps 9, 19, 29 and 39, so the last comparison of each seed is made on
            // a document that was written and parsed again.
            if (step % 10 == 9) {
                // Written and read again, as the next start reads it.
                std::string written = bytes_of(d);
                // The bytes are already copied into written, so the old document can go before the
                // new one takes its place.
                ini_doc_free(d);
                d = parse(written);
                ASSERT_NE(d, nullptr);
            }
            // All 25 pairs are compared after every step, not just the changed one, so a change
            // that harms another line or brings back a removed key shows at once.
            for (const wchar_t* sc : sections)
                for (const wchar_t* k : keys) {
                    auto it = model.find(std::make_pair(lower(sc), lower(k)));
                    EXPECT_EQ(get(d, sc, k), it == model.end() ? L"<none>" : it->second)
                        << testing::PrintToString(sc) << " " << testing::PrintToString(k);
                }
        }
        ini_doc_free(d);
    }
}

// Limits: a file of too many sections and keys is not taken in part.
TEST(ini_doc, too_many_records_are_refused)
{
    // The section line and INI_DOC_MAX_RECORDS key lines make one record more than the limit. The
    // keys are all the same, and repeated ones still count.
    std::string many;
    many.reserve((size_t)INI_DOC_MAX_RECORDS * 5);
    many += "[s]\n";
    for (u32 i = 0; i < INI_DOC_MAX_RECORDS; i++)
        many += "k=\n";
    u32 status = 0;
    EXPECT_EQ(parse(many, nullptr, &status), nullptr);
    EXPECT_EQ(status, (u32)INI_READ_TOO_LARGE);
    // One byte over the size limit. The content is plain ASCII, so nothing but the length gives a
    // reason to refuse it.
    std::string big(INI_DOC_MAX_FILE_BYTES + 1, 'x');
    EXPECT_EQ(parse(big, nullptr, &status), nullptr);
    EXPECT_EQ(status, (u32)INI_READ_TOO_LARGE);
}
