/*
 * Turns a code address into text by finding its module, then the last function in that module's
 * symbol table that starts at or below the address. On first sight of a module, symbols_of gives
 * it a slot and has symbols_from copy the symbols out of the file on disk; later lookups use the
 * slot. The slots are shared and unguarded, so calls must not overlap. Where no symbol is found,
 * the text falls back to module and offset.
 */
#include "runtime/code_names.h"
#include "runtime/pe_file.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

struct function_symbol {
    // Relative to the image base, so addresses taken from the file hold wherever the module is
    // loaded.
    u32 rva;
    u32 name; // offset into the module's names
};

// A count of 0 is a result as well: the module gave no usable symbols and its file is not tried
// again.
struct module_symbols {
    const void* base;
    function_symbol* functions; // by rva
    u32 count;
    char* names;
};

#define SYMBOL_MODULES_MAX 16
// Slots are never given back; once all 16 are taken, a further module is named by offset alone.
static module_symbols symbol_modules[SYMBOL_MODULES_MAX];
static u32 symbol_module_count;

// COFF: a record of the file's symbol table, and a function's type.
#pragma pack(push, 1)
struct coff_symbol {
    // A name of up to eight characters sits in the record, without a NUL when it fills all eight.
    // Otherwise zeroes is 0 and offset points into the string table.
    union {
        char short_name[8];
        struct {
            u32 zeroes;
            u32 offset;
        } long_name;
    } n;
    u32 value;
    i16 section;
    u16 type;
    u8 storage_class;
    u8 aux_count;
};
#pragma pack(pop)
static_assert(sizeof(coff_symbol) == 18, "a COFF symbol record is 18 bytes");
#define COFF_TYPE_FUNCTION 0x20
#define COFF_SHORT_NAME_BYTES 8

static void* raw_alloc(size_t bytes)
{
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

static int function_cmp(const void* a, const void* b)
{
    // Compared, not subtracted: the difference of two u32 values may not fit an int.
    u32 x = ((const function_symbol*)a)->rva, y = ((const function_symbol*)b)->rva;
    return x < y ? -1 : x > y ? 1 : 0;
}

// The function symbols of an image's file, by address; m stays empty when
// the file has no symbol table or any of it lies outside the file.
static void symbols_from(module_symbols* m, const u8* file, u64 size)
{
    if (!pe_is_x64_image(file, size))
        return;
    auto* dos = (const IMAGE_DOS_HEADER*)file;
    auto* nt = (const IMAGE_NT_HEADERS64*)(file + dos->e_lfanew);
    u64 table = nt->FileHeader.PointerToSymbolTable;
    u64 symbols = nt->FileHeader.NumberOfSymbols;
    // The header fields are 32 bits wide, so these 64-bit sums cannot wrap before the range check.
    u64 strings = table + symbols * sizeof(coff_symbol);
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    u32 section_count = nt->FileHeader.NumberOfSections;
    if (!table || strings + 4 > size || (u64)((const u8*)(sections + section_count) - file) > size)
        return;
    // The string table opens with its own size, those four bytes included, and name offsets count
    // from there.
    u32 names_size = 0;
    memcpy(&names_size, file + strings, 4);
    if (names_size < 4 || strings + names_size > size)
        return;
    // The names: the string table, then the short names, each ended by 0.
    m->names = (char*)raw_alloc((size_t)names_size + symbols * (COFF_SHORT_NAME_BYTES + 1) + 1);
    m->functions = (function_symbol*)raw_alloc((size_t)symbols * sizeof(function_symbol) + 1);
    if (!m->names || !m->functions)
        return;
    memcpy(m->names, file + strings, names_size);
    // Ends the last string, so that no offset below names_size reads past the table.
    m->names[names_size - 1] = 0;
    u32 short_at = names_size;
    const auto* records = (const coff_symbol*)(file + table);
    // Auxiliary records follow their symbol and fill whole slots: a symbol at 10 with one of them
    // puts the next symbol at 12.
    for (u64 i = 0; i < symbols; i += 1 + records[i].aux_count) {
        const coff_symbol& r = records[i];
        if (r.type != COFF_TYPE_FUNCTION || r.section <= 0 || (u32)r.section > section_count)
            continue;
        u32 name = short_at;
        if (r.n.long_name.zeroes == 0) {
            if (r.n.long_name.offset >= names_size)
                continue;
            name = r.n.long_name.offset;
        } else {
            memcpy(m->names + short_at, r.n.short_name, COFF_SHORT_NAME_BYTES);
            // The ninth byte stays 0 from the zeroed allocation and ends the name.
            short_at += COFF_SHORT_NAME_BYTES + 1;
        }
        // Section numbers count from 1, and value is an offset within the section: 0x1000 + 0x40
        // gives 0x1040.
        m->functions[m->count++] = {sections[r.section - 1].VirtualAddress + r.value, name};
    }
    qsort(m->functions, m->count, sizeof(function_symbol), function_cmp);
}

static const module_symbols* symbols_of(HMODULE module)
{
    for (u32 i = 0; i < symbol_module_count; i++)
        if (symbol_modules[i].base == module)
            return &symbol_modules[i];
    if (symbol_module_count == SYMBOL_MODULES_MAX)
        return nullptr;
    module_symbols* m = &symbol_modules[symbol_module_count++];
    // Set before anything can fail, so that a module whose file cannot be read is still found next
    // time.
    m->base = module;
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    if (!n || n >= MAX_PATH)
        return m;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return m;
    pe_file_view view = {};
    if (pe_file_map(file, &view))
        symbols_from(m, view.bytes, view.size);
    pe_file_unmap(&view);
    CloseHandle(file);
    return m;
}

void code_name(const void* address, char* out, size_t size)
{
    // When a call is the last instruction of a function, its return address already lies in
    // whatever follows; one byte back stays in the caller.
    u64 at = (u64)(uintptr_t)address - 1; // a return address: the call's last byte
    HMODULE module = nullptr;
    char module_name[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (const char*)address, &module)) {
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(module, path, sizeof path);
        if (n && n < sizeof path) {
            const char* base = strrchr(path, '\\');
            snprintf(module_name, sizeof module_name, "%s", base ? base + 1 : path);
        }
    }
    u64 rva = module ? at - (u64)(uintptr_t)module : at;
    const module_symbols* m = module ? symbols_of(module) : nullptr;
    const function_symbol* f = nullptr;
    if (m && m->count && rva < 0xFFFFFFFFull) {
        // Ends with lo as the number of functions starting at or below rva. For starts 0x1000,
        // 0x1040, 0x1100 and rva 0x1050, lo is 2 and entry 1 is taken; 0 means the address
        // precedes them all.
        u32 lo = 0, hi = m->count;
        while (lo < hi) {
            u32 mid = (lo + hi) / 2;
            if (m->functions[mid].rva <= rva)
                lo = mid + 1;
            else
                hi = mid;
        }
        f = lo ? &m->functions[lo - 1] : nullptr;
    }
    if (!f) {
        snprintf(out, size, "%s+0x%llx", module_name, (unsigned long long)rva + 1);
        return;
    }
    const char* name = m->names + f->name;
    int status = -1;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A name that does not demangle, such as a plain C one, is printed as stored. Adding 1
    // restores the return address: rva 0x1050 in a function at 0x1040 prints +0x11.
    snprintf(out, size, "%s+0x%llx (%s)", status == 0 && readable ? readable : name,
             (unsigned long long)(rva + 1 - f->rva), module_name);
    free(readable);
}
