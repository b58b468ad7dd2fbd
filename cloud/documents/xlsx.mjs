// A small workbook writer for seeded files and test fixtures: sheets of
// text and number cells, bold cells, solid fills and column widths, packed
// with the Word writer's plain zip.
import { makeZip } from './docx.mjs';

const escape = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const column = (i) => {
  let s = '';
  for (let n = i + 1; n > 0; n = Math.floor((n - 1) / 26)) s = String.fromCharCode(65 + ((n - 1) % 26)) + s;
  return s;
};

const NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';
const HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';

/**
 * A .xlsx of sheets {name, rows, widths?}; a row is a list of cells, a cell a
 * string, a number, null or {value, bold?, fill?} with fill as "RRGGBB".
 */
export function makeXlsx(sheets) {
  const strings = [];
  const stringIds = new Map();
  const stringId = (s) => {
    if (!stringIds.has(s)) {
      stringIds.set(s, strings.length);
      strings.push(s);
    }
    return stringIds.get(s);
  };
  // Cell formats: 0 is the default; one more per (bold, fill) pair in use.
  const fills = [];
  const formats = new Map([['0|', 0]]);
  const formatOf = (bold, fill) => {
    const key = `${bold ? 1 : 0}|${fill ?? ''}`;
    if (!formats.has(key)) {
      if (fill && !fills.includes(fill)) fills.push(fill);
      formats.set(key, formats.size);
    }
    return formats.get(key);
  };

  const sheetXml = sheets.map((sheet) => {
    const rows = sheet.rows.map((row, r) => {
      const cells = row.map((cell, c) => {
        if (cell === null || cell === undefined) return '';
        const { value, bold, fill } = typeof cell === 'object' ? cell : { value: cell };
        const ref = `${column(c)}${r + 1}`;
        const s = formatOf(bold, fill);
        const style = s ? ` s="${s}"` : '';
        if (typeof value === 'number') return `<c r="${ref}"${style}><v>${value}</v></c>`;
        return `<c r="${ref}"${style} t="s"><v>${stringId(String(value))}</v></c>`;
      }).join('');
      return `<row r="${r + 1}">${cells}</row>`;
    }).join('');
    const cols = sheet.widths?.length
      ? `<cols>${sheet.widths.map((w, i) => `<col min="${i + 1}" max="${i + 1}" width="${w}" customWidth="1"/>`).join('')}</cols>`
      : '';
    return `${HEAD}<worksheet ${NS}>${cols}<sheetData>${rows}</sheetData></worksheet>`;
  });

  const fillXml = ['<fill><patternFill patternType="none"/></fill>', '<fill><patternFill patternType="gray125"/></fill>',
    ...fills.map((f) => `<fill><patternFill patternType="solid"><fgColor rgb="FF${f}"/><bgColor indexed="64"/></patternFill></fill>`)];
  const xfs = [...formats.keys()].map((key) => {
    const [bold, fill] = key.split('|');
    const fillId = fill ? 2 + fills.indexOf(fill) : 0;
    return `<xf numFmtId="0" fontId="${bold === '1' ? 1 : 0}" fillId="${fillId}" borderId="0" xfId="0"${bold === '1' ? ' applyFont="1"' : ''}${fill ? ' applyFill="1"' : ''}/>`;
  });
  const styles = `${HEAD}<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">`
    + '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>'
    + `<fills count="${fillXml.length}">${fillXml.join('')}</fills>`
    + '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    + '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    + `<cellXfs count="${xfs.length}">${xfs.join('')}</cellXfs>`
    + '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>';

  const entries = {
    '[Content_Types].xml': `${HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>${sheets.map((_, i) => `<Override PartName="/xl/worksheets/sheet${i + 1}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>`).join('')}<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>`,
    '_rels/.rels': `${HEAD}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>`,
    'xl/workbook.xml': `${HEAD}<workbook ${NS}><sheets>${sheets.map((s, i) => `<sheet name="${escape(s.name)}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`).join('')}</sheets></workbook>`,
    'xl/_rels/workbook.xml.rels': `${HEAD}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${sheets.map((_, i) => `<Relationship Id="rId${i + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`).join('')}<Relationship Id="rIdStyles" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/><Relationship Id="rIdStrings" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>`,
    'xl/styles.xml': styles,
    'xl/sharedStrings.xml': `${HEAD}<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="${strings.length}" uniqueCount="${strings.length}">${strings.map((s) => `<si><t xml:space="preserve">${escape(s)}</t></si>`).join('')}</sst>`,
  };
  sheetXml.forEach((xml, i) => { entries[`xl/worksheets/sheet${i + 1}.xml`] = xml; });
  return makeZip(entries);
}
