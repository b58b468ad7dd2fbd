// The document of an original e-mail's frame: its HTML body, or its plain
// text escaped in a pre element, inside a light page of its own.

export const PLAIN_TEXT_NOTE = 'This email has no rich formatting; showing plain text.';

const escapeText = (t: string) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const STYLE = 'html,body{background:#fff;color:#111;margin:0}body{padding:16px;font-family:system-ui,-apple-system,"Segoe UI",sans-serif;line-height:1.5;overflow-wrap:anywhere;word-break:break-word}'
  + 'img,table{max-width:100%}img{height:auto}a{color:#0b57d0}pre{white-space:pre-wrap;font:inherit;margin:0}';

export interface EmailBody {
  html?: string | null;
  text?: string | null;
}

/** The frame document and whether it came from plain text (no remote-image choice then). */
export function emailDocument(body: EmailBody): { html: string; plain: boolean } {
  const plain = !(typeof body.html === 'string' && body.html.trim() !== '');
  const content = plain ? `<pre>${escapeText(body.text ?? '')}</pre>` : (body.html as string);
  return {
    plain,
    html: `<!DOCTYPE html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><style>${STYLE}</style></head><body>${content}</body></html>`,
  };
}
