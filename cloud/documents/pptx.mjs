// A small slide-deck writer for seeded files and test fixtures: slides of
// text boxes, filled shapes, pictures and tables at given places, on one
// layout and master with a theme, packed in a plain (stored) zip.
import { makeZip } from './docx.mjs';

const escape = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const EMU = 12_700; // per point
const NS = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"';
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

const xfrm = ({ x, y, w, h }) => `<a:xfrm><a:off x="${Math.round(x * EMU)}" y="${Math.round(y * EMU)}"/><a:ext cx="${Math.round(w * EMU)}" cy="${Math.round(h * EMU)}"/></a:xfrm>`;
const run = (r) => {
  const o = typeof r === 'string' ? { text: r } : r;
  const attrs = [o.size ? `sz="${o.size * 100}"` : '', o.bold ? 'b="1"' : '', o.italic ? 'i="1"' : ''].filter(Boolean).join(' ');
  const fill = o.color ? `<a:solidFill><a:srgbClr val="${o.color}"/></a:solidFill>` : '';
  const font = o.font ? `<a:latin typeface="${escape(o.font)}"/>` : '';
  return `<a:r><a:rPr lang="en-US" ${attrs}>${fill}${font}</a:rPr><a:t>${escape(o.text)}</a:t></a:r>`;
};
const paragraphs = (ps) => ps.map((p) => {
  const o = Array.isArray(p) || typeof p === 'string' ? { runs: [p].flat() } : p;
  return `<a:p>${o.align ? `<a:pPr algn="${o.align}"/>` : ''}${o.runs.map(run).join('')}</a:p>`;
}).join('');

function shape(s, id) {
  if (s.table) {
    const cols = s.table[0].length;
    const grid = Array.from({ length: cols }, () => `<a:gridCol w="${Math.round((s.w * EMU) / cols)}"/>`).join('');
    const rows = s.table.map((row) => `<a:tr h="${Math.round((s.h * EMU) / s.table.length)}">${row.map((c) => `<a:tc><a:txBody><a:bodyPr/><a:p>${run(c)}</a:p></a:txBody></a:tc>`).join('')}</a:tr>`).join('');
    return `<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="${id}" name="Table ${id}"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm><a:off x="${Math.round(s.x * EMU)}" y="${Math.round(s.y * EMU)}"/><a:ext cx="${Math.round(s.w * EMU)}" cy="${Math.round(s.h * EMU)}"/></p:xfrm><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table"><a:tbl><a:tblGrid>${grid}</a:tblGrid>${rows}</a:tbl></a:graphicData></a:graphic></p:graphicFrame>`;
  }
  if (s.image) {
    return `<p:pic><p:nvPicPr><p:cNvPr id="${id}" name="Picture ${id}"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="${s.rid}"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>${xfrm(s)}<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr></p:pic>`;
  }
  const geom = s.geometry ?? 'rect';
  const fill = s.fill ? `<a:solidFill><a:srgbClr val="${s.fill}"/></a:solidFill>` : s.themeFill ? `<a:solidFill><a:schemeClr val="${s.themeFill}"/></a:solidFill>` : '<a:noFill/>';
  const text = s.text ? `<p:txBody><a:bodyPr anchor="${s.anchor ?? 't'}"/><a:lstStyle/>${paragraphs(s.text)}</p:txBody>` : '';
  const place = s.placeholder ? `<p:nvPr><p:ph type="${s.placeholder}"/></p:nvPr>` : '<p:nvPr/>';
  const spPr = s.placeholder && s.x === undefined ? '<p:spPr/>' : `<p:spPr>${xfrm(s)}<a:prstGeom prst="${geom}"><a:avLst/></a:prstGeom>${fill}</p:spPr>`;
  return `<p:sp><p:nvSpPr><p:cNvPr id="${id}" name="Shape ${id}"/><p:cNvSpPr/>${place}</p:nvSpPr>${spPr}${text}</p:sp>`;
}

/**
 * A deck of `slides`, each {shapes: [...], background?, hidden?}; a shape is
 * a text box or filled shape {x, y, w, h (points), text?, fill?, geometry?},
 * a picture {image: Buffer, type: "png"|"emf"}, a table {table: [[cell]]},
 * or a title placeholder {placeholder: "title", text} placed by the layout.
 */
export function makePptx(slides, { width = 960, height = 540, majorFont = 'Calibri Light', minorFont = 'Calibri' } = {}) {
  const files = {};
  const media = [];
  const slideEntries = slides.map((slide, i) => {
    const rels = [`<Relationship Id="rId1" Type="${REL}/slideLayout" Target="../slideLayouts/slideLayout1.xml"/>`];
    const shapes = slide.shapes.map((s, k) => {
      if (!s.image) return shape(s, k + 2);
      const name = `image${media.length + 1}.${s.type ?? 'png'}`;
      media.push([name, s.image]);
      const rid = `rId${rels.length + 1}`;
      rels.push(`<Relationship Id="${rid}" Type="${REL}/image" Target="../media/${name}"/>`);
      return shape({ ...s, rid }, k + 2);
    }).join('');
    const bg = slide.background ? `<p:bg><p:bgPr><a:solidFill><a:srgbClr val="${slide.background}"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>` : '';
    files[`ppt/slides/slide${i + 1}.xml`] = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sld ${NS}${slide.hidden ? ' show="0"' : ''}><p:cSld>${bg}<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>${shapes}</p:spTree></p:cSld></p:sld>`;
    files[`ppt/slides/_rels/slide${i + 1}.xml.rels`] = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${rels.join('')}</Relationships>`;
    return { id: 256 + i, rid: `rId${i + 2}` };
  });
  for (const [name, bytes] of media) files[`ppt/media/${name}`] = bytes;
  const types = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/><Default Extension="emf" ContentType="image/x-emf"/><Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>${slides.map((_, i) => `<Override PartName="/ppt/slides/slide${i + 1}.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>`).join('')}</Types>`;
  return makeZip({
    '[Content_Types].xml': types,
    '_rels/.rels': `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="ppt/presentation.xml"/></Relationships>`,
    'ppt/presentation.xml': `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:presentation ${NS}><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst><p:sldIdLst>${slideEntries.map((s) => `<p:sldId id="${s.id}" r:id="${s.rid}"/>`).join('')}</p:sldIdLst><p:sldSz cx="${width * EMU}" cy="${height * EMU}"/></p:presentation>`,
    'ppt/_rels/presentation.xml.rels': `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/slideMaster" Target="slideMasters/slideMaster1.xml"/>${slideEntries.map((s, i) => `<Relationship Id="${s.rid}" Type="${REL}/slide" Target="slides/slide${i + 1}.xml"/>`).join('')}<Relationship Id="rId99" Type="${REL}/theme" Target="theme/theme1.xml"/></Relationships>`,
    'ppt/slideLayouts/slideLayout1.xml': `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sldLayout ${NS}><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/><p:sp><p:nvSpPr><p:cNvPr id="2" name="Title"/><p:cNvSpPr/><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr><p:spPr>${xfrm({ x: 48, y: 30, w: width - 96, h: 80 })}</p:spPr></p:sp></p:spTree></p:cSld></p:sldLayout>`,
    'ppt/slideLayouts/_rels/slideLayout1.xml.rels': `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/slideMaster" Target="../slideMasters/slideMaster1.xml"/></Relationships>`,
    'ppt/slideMasters/slideMaster1.xml': `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sldMaster ${NS}><p:cSld><p:bg><p:bgPr><a:solidFill><a:schemeClr val="bg1"/></a:solidFill><a:effectLst/></p:bgPr></p:bg><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/></p:spTree></p:cSld><p:txStyles><p:titleStyle><a:lvl1pPr><a:defRPr sz="3600"><a:latin typeface="+mj-lt"/></a:defRPr></a:lvl1pPr></p:titleStyle><p:otherStyle><a:lvl1pPr><a:defRPr sz="1800"><a:latin typeface="+mn-lt"/></a:defRPr></a:lvl1pPr></p:otherStyle></p:txStyles></p:sldMaster>`,
    'ppt/slideMasters/_rels/slideMaster1.xml.rels': `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/theme" Target="../theme/theme1.xml"/></Relationships>`,
    'ppt/theme/theme1.xml': `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office"><a:themeElements><a:clrScheme name="Office"><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1><a:dk2><a:srgbClr val="44546A"/></a:dk2><a:lt2><a:srgbClr val="E7E6E6"/></a:lt2><a:accent1><a:srgbClr val="4472C4"/></a:accent1><a:accent2><a:srgbClr val="ED7D31"/></a:accent2><a:accent3><a:srgbClr val="A5A5A5"/></a:accent3><a:accent4><a:srgbClr val="FFC000"/></a:accent4><a:accent5><a:srgbClr val="5B9BD5"/></a:accent5><a:accent6><a:srgbClr val="70AD47"/></a:accent6><a:hlink><a:srgbClr val="0563C1"/></a:hlink><a:folHlink><a:srgbClr val="954F72"/></a:folHlink></a:clrScheme><a:fontScheme name="Office"><a:majorFont><a:latin typeface="${escape(majorFont)}"/></a:majorFont><a:minorFont><a:latin typeface="${escape(minorFont)}"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>`,
    ...files,
  });
}
