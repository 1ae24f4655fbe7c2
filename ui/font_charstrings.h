// The work of a CFF glyph's program, counted before FreeType runs it. A
// Type 2 program may call subroutines that call subroutines, so that a few
// bytes run for millions of steps while they draw nothing; FreeType counts
// the steps as it runs them (and stops a program at 20 million) but says
// nothing about them. The count here follows the program as FreeType's
// interpreter does, step by step, without drawing: it keeps the operand
// stack's depth and the literal numbers on it (a subroutine is named by the
// integer on top of the stack), the stem hints declared (a hint mask is as
// many bytes long as it takes to hold a bit for each) and whether a mask is
// already in force, and it ends where the interpreter ends, with an error or
// with the program's end.
#pragma once

#include "runtime/types.h"

#include <ft2build.h>
#include FT_FREETYPE_H

// FreeType's own limit of steps for one glyph program; a program that
// reaches it fails to load, after that many steps.
#define FONT_CHARSTRING_STEPS_MAX 20000000u

enum font_charstring_verdict {
    CHARSTRING_COUNTED,
    // The program's flow depends on a value the count does not follow (a
    // subroutine number computed by arithmetic, an accent built from two
    // other glyphs, a variable font's blend): its work is not known.
    CHARSTRING_UNCOUNTABLE,
};

// The steps FreeType's interpreter takes to run the program of glyph g of a
// CFF face (as FT_Load_Glyph would: the glyph index mapped through a CID
// font's charset, the subfont's local subroutines), at most limit (itself
// at most FONT_CHARSTRING_STEPS_MAX, and at least 1), in *steps: a count
// that reaches limit stops there, so that a caller with less to spend than
// FreeType's own limit pays no more than it can afford. A program that
// fails part way counts the steps up to the failure. CHARSTRING_UNCOUNTABLE
// leaves *steps at the count so far. Only for faces whose
// FT_Get_Font_Format is "CFF".
font_charstring_verdict font_charstring_steps(FT_Face face, FT_UInt g, u64 limit, u64* steps);
