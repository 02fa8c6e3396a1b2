// Generates i18n/unicode_tables.inc, the character-class and case tables of
// the wide-character functions, from the Unicode 3.0 character database as
// packaged by @unicode/unicode-3.0.0.
//
//   node tools/unicode/gen_unicode_tables.mjs <package dir> > i18n/unicode_tables.inc
//
// tools/unicode/generate.sh installs the package into a temporary directory
// and runs this; the build only needs the generated file.

import path from 'node:path';
import { pathToFileURL } from 'node:url';

const pkg = process.argv[2];
if (!pkg) {
    console.error('usage: gen_unicode_tables.mjs <dir of @unicode/unicode-3.0.0>');
    process.exit(2);
}
const load = async (rel) =>
    (await import(pathToFileURL(path.join(pkg, rel, 'code-points.mjs')).href)).default;

// ---- classes -------------------------------------------------------------

const UPPER = 0x001, LOWER = 0x002, DIGIT = 0x004, SPACE = 0x008, PUNCT = 0x010,
      CNTRL = 0x020, BLANK = 0x040, XDIGIT = 0x080, ALPHA = 0x100, ALNUM = 0x200,
      GRAPH = 0x400, PRINT = 0x800;

// Unicode 3.0 general categories and the classes each one gives.
const categories = {
    Uppercase_Letter: UPPER | ALPHA | ALNUM | GRAPH | PRINT,
    Lowercase_Letter: LOWER | ALPHA | ALNUM | GRAPH | PRINT,
    Titlecase_Letter: ALPHA | ALNUM | GRAPH | PRINT,
    Other_Letter: ALPHA | ALNUM | GRAPH | PRINT,
    Modifier_Letter: PUNCT | GRAPH | PRINT,
    Nonspacing_Mark: GRAPH | PRINT,
    Spacing_Mark: GRAPH | PRINT,
    Enclosing_Mark: GRAPH | PRINT,
    Decimal_Number: ALNUM | GRAPH | PRINT,
    Letter_Number: PUNCT | GRAPH | PRINT,
    Other_Number: PUNCT | GRAPH | PRINT,
    Connector_Punctuation: PUNCT | GRAPH | PRINT,
    Dash_Punctuation: PUNCT | GRAPH | PRINT,
    Open_Punctuation: PUNCT | GRAPH | PRINT,
    Close_Punctuation: PUNCT | GRAPH | PRINT,
    Initial_Punctuation: PUNCT | GRAPH | PRINT,
    Final_Punctuation: PUNCT | GRAPH | PRINT,
    Other_Punctuation: PUNCT | GRAPH | PRINT,
    Math_Symbol: PUNCT | GRAPH | PRINT,
    Currency_Symbol: PUNCT | GRAPH | PRINT,
    Modifier_Symbol: PUNCT | GRAPH | PRINT,
    Other_Symbol: PUNCT | GRAPH | PRINT,
    Space_Separator: SPACE | PRINT,
    Line_Separator: SPACE | CNTRL,
    Paragraph_Separator: 0,
    Control: CNTRL,
    Format: CNTRL,
    Surrogate: CNTRL,
    Private_Use: GRAPH | PRINT,
};

const cls = new Uint16Array(0x10000);
const seen = new Uint8Array(0x10000);
for (const [name, bits] of Object.entries(categories)) {
    for (const cp of await load(`General_Category/${name}`)) {
        if (cp > 0xFFFF) continue;
        if (seen[cp]) throw new Error(`U+${cp.toString(16)} in two categories`);
        seen[cp] = 1;
        cls[cp] = bits;
    }
}
// Classes that do not follow from the category alone.
for (let c = 0x09; c <= 0x0D; c++) cls[c] |= SPACE;
cls[0x09] |= BLANK;
cls[0x20] |= BLANK;
for (let c = 0x30; c <= 0x39; c++) cls[c] |= DIGIT | XDIGIT;
for (let c = 0; c < 6; c++) cls[0x41 + c] |= XDIGIT, cls[0x61 + c] |= XDIGIT;

// Records: the distinct class sets, record 0 being "no class".
const records = [0];
const recordOf = new Map([[0, 0]]);
const rec = new Uint8Array(0x10000);
for (let c = 0; c < 0x10000; c++) {
    if (!recordOf.has(cls[c])) {
        recordOf.set(cls[c], records.length);
        records.push(cls[c]);
    }
    rec[c] = recordOf.get(cls[c]);
}
if (records.length > 255) throw new Error('too many class records');

// Block table: 256 16-bit values, then 256-byte pages. A value below 256 is
// the record of the whole block, else the byte offset of the block's page
// from the start of the block table.
const blockIndex = new Array(256).fill(0);
const pages = [];
const pageOf = new Map();
for (let hi = 0; hi < 256; hi++) {
    const page = rec.subarray(hi << 8, (hi + 1) << 8);
    if (page.every((r) => r === page[0])) {
        blockIndex[hi] = page[0];
        continue;
    }
    const key = page.join(',');
    if (!pageOf.has(key)) {
        pageOf.set(key, pages.length);
        pages.push(Array.from(page));
    }
    blockIndex[hi] = 512 + 256 * pageOf.get(key);
}

// ---- case ----------------------------------------------------------------

const toUpper = await load('Simple_Case_Mapping/Uppercase');
const toLower = await load('Simple_Case_Mapping/Lowercase');

// The units whose case pairs the library maps; a pair counts only when both
// of its units lie here and each maps to the other.
const covered = [
    [0x0041, 0x005A], [0x0061, 0x007A], [0x00C0, 0x00FF], [0x0100, 0x017E], [0x0178, 0x0178],
    [0x0182, 0x0183], [0x018B, 0x018C], [0x01A0, 0x01A1], [0x01AF, 0x01B0], [0x01CD, 0x01DC],
    [0x01DE, 0x01ED], [0x0386, 0x03CE], [0x0401, 0x040C], [0x040E, 0x044F], [0x0451, 0x045C],
    [0x045E, 0x045F], [0x0490, 0x04CC], [0x1E00, 0x1FFC], [0xFF21, 0xFF3A], [0xFF41, 0xFF5A],
];
const isCovered = (c) => covered.some(([a, b]) => c >= a && c <= b);

const upDiff = new Map();
const lowDiff = new Map();
for (const [l, u] of toUpper) {
    if (l > 0xFFFF || u > 0xFFFF || !isCovered(l) || !isCovered(u)) continue;
    if (toLower.get(u) !== l) continue;
    const d = u - l;
    // Below U+0200 the differences are stored in 8 bits.
    if (l < 0x200 && (d < -128 || d > 127)) throw new Error(`difference of U+${l.toString(16)} too wide`);
    if (u < 0x200 && (-d < -128 || -d > 127)) throw new Error(`difference of U+${u.toString(16)} too wide`);
    upDiff.set(l, d);
    lowDiff.set(u, -d);
}

// The blocks above U+01FF that get a range; a range spans the first to the
// last unit of its block that has a mapping.
const blocks = [[0x0370, 0x03FF], [0x0400, 0x048F], [0x0490, 0x04FF], [0x1E00, 0x1FFF],
                [0xFF00, 0xFFEF]];
function ranges(diff) {
    const out = [];
    for (const [a, b] of blocks) {
        const keys = [...diff.keys()].filter((c) => c >= a && c <= b).sort((x, y) => x - y);
        if (keys.length === 0) continue;
        const first = keys[0], last = keys[keys.length - 1];
        const d = [];
        for (let c = first; c <= last; c++) d.push(diff.get(c) ?? 0);
        out.push({ first, last, d });
    }
    return out;
}

// ---- output --------------------------------------------------------------

const hex = (v, w) => '0x' + v.toString(16).toUpperCase().padStart(w, '0');
function rows(values, perRow, fmt) {
    const lines = [];
    for (let i = 0; i < values.length; i += perRow)
        lines.push('    ' + values.slice(i, i + perRow).map(fmt).join(', ') + ',');
    return lines.join('\n');
}
const sdec = (v) => String(v).padStart(4);

const out = [];
out.push('// Generated by tools/unicode/gen_unicode_tables.mjs from the Unicode 3.0');
out.push('// character database. Do not edit.');
out.push('');
out.push('#ifdef POV_CLASS_TABLES');
out.push('');
out.push('// Class bits of each record.');
out.push(`static const UniCharType uni_records[${records.length}] = {`);
out.push(rows(records, 8, (v) => `{${hex(v, 3)}}`));
out.push('};');
out.push('');
out.push('// Record of each unit below U+0200.');
out.push('static const uint8_t uni_low[512] = {');
out.push(rows(Array.from(rec.subarray(0, 512)), 16, (v) => String(v).padStart(3)));
out.push('};');
out.push('');
out.push('// By high byte: a record for the whole block (below 256), or the byte');
out.push('// offset of the block\'s page counted from the start of this table.');
out.push('static const uint16_t uni_blocks[256] = {');
out.push(rows(blockIndex, 8, (v) => hex(v, 4)));
out.push('};');
out.push('');
out.push('// The pages, each a record per low byte; the first starts at offset 512.');
out.push(`static const uint8_t uni_pages[${pages.length * 256}] = {`);
out.push(rows(pages.flat(), 16, (v) => String(v).padStart(3)));
out.push('};');
out.push('');
out.push('#endif');
out.push('');
out.push('#ifdef POV_CASE_TABLES');
out.push('');
for (const [name, diff] of [['upper', upDiff], ['lower', lowDiff]]) {
    const direct = [];
    for (let c = 0; c < 512; c++) direct.push(diff.get(c) ?? 0);
    out.push(`// Difference to the ${name} case of each unit below U+0200.`);
    out.push(`static const int8_t case_${name}_direct[512] = {`);
    out.push(rows(direct, 16, sdec));
    out.push('};');
    out.push('');
    const rs = ranges(diff);
    for (const r of rs) {
        out.push(`static const int16_t case_${name}_${r.first.toString(16)}[${r.d.length}] = {`);
        out.push(rows(r.d, 16, sdec));
        out.push('};');
    }
    out.push(`static const CaseRange case_${name}_ranges[] = {`);
    for (const r of rs)
        out.push(`    {${hex(r.first, 4)}, ${hex(r.last, 4)}, case_${name}_${r.first.toString(16)}},`);
    out.push('    {0, 0, nullptr},');
    out.push('};');
    out.push('');
}
out.push('#endif');
process.stdout.write(out.join('\n') + '\n');
