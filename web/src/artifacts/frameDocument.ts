// The documents artifact frames show: theme tokens (checked so a value can
// never leave its style rule), the frame's content-security policy, the
// height and health reporters, and resource-hint stripping in the page.
import prelude from '../../../src/views/texts/prelude.js?raw';

export interface ThemeTokens {
  scheme: 'dark' | 'light';
  background?: string;
  foreground?: string;
  muted?: string;
  border?: string;
  borderStrong?: string;
  card?: string;
  card2?: string;
  accent?: string;
  accentForeground?: string;
  fontSans?: string;
  fontMono?: string;
  positive?: string;
  warning?: string;
  danger?: string;
  radius?: string;
  density?: string;
  series?: string[];
}

const SAFE_TOKEN = /^[A-Za-z0-9_\s.,%#()/'"-]{1,200}$/;

/** A token value is used only when it cannot break out of its declaration. */
export function safeToken(value: string | undefined | null): string | null {
  if (typeof value !== 'string') return null;
  if (!SAFE_TOKEN.test(value) || value.includes('</')) return null;
  return value;
}

const DEFAULT_SANS = 'system-ui, -apple-system, "Segoe UI", sans-serif';
const DEFAULT_MONO = 'ui-monospace, SFMono-Regular, Menlo, monospace';

/** The theme style of a frame document, every property marked important. */
export function themeStyle(tokens: ThemeTokens | null): string {
  if (!tokens) return 'html,body{background:#fff;color:#111;font-family:' + DEFAULT_SANS + '}';
  const dark = tokens.scheme === 'dark';
  const pick = (v: string | undefined, fallback: string) => safeToken(v) ?? fallback;
  const props: Array<[string, string]> = [
    ['--background', pick(tokens.background, dark ? '#111' : '#fff')],
    ['--foreground', pick(tokens.foreground, dark ? '#eee' : '#111')],
    ['--muted', pick(tokens.muted, dark ? '#aaa' : '#555')],
    ['--border', pick(tokens.border, dark ? '#333' : '#ddd')],
    ['--border-strong', pick(tokens.borderStrong, dark ? '#555' : '#bbb')],
    ['--card', pick(tokens.card, dark ? '#181818' : '#fff')],
    ['--card-2', pick(tokens.card2, dark ? '#202020' : '#f6f6f6')],
    ['--accent', pick(tokens.accent, dark ? '#6d95f2' : '#2f5fd0')],
    ['--accent-foreground', pick(tokens.accentForeground, dark ? '#0d1526' : '#fff')],
    ['--font-sans', pick(tokens.fontSans, DEFAULT_SANS)],
    ['--font-mono', pick(tokens.fontMono, DEFAULT_MONO)],
  ];
  const optional: Array<[string, string | undefined]> = [
    ['--positive', tokens.positive], ['--warning', tokens.warning], ['--danger', tokens.danger], ['--density', tokens.density],
  ];
  for (const [name, v] of optional) {
    const s = safeToken(v);
    if (s) props.push([name, s]);
  }
  if (tokens.radius && /^\d+(\.\d+)?px$/.test(tokens.radius)) props.push(['--radius', tokens.radius]);
  (tokens.series ?? []).slice(0, 8).forEach((c, i) => {
    const s = safeToken(c);
    if (s) props.push([`--viz-series-${i + 1}`, s]);
  });
  const vars = props.map(([k, v]) => `${k}:${v} !important`).join(';');
  return `:root{${vars};color-scheme:${dark ? 'dark' : 'light'}}html,body{background:var(--background);color:var(--foreground);font-family:var(--font-sans)}`;
}

/** The policy of an artifact frame document; renditions only from the build's own API origin. */
export function artifactFrameCsp(apiOrigin: string | null): string {
  let renditions = '';
  if (apiOrigin) {
    try {
      const u = new URL(apiOrigin);
      if (u.protocol === 'https:' || u.protocol === 'http:') renditions = ` ${u.origin}/v2/attachment-renditions/`;
    } catch {
      renditions = '';
    }
  }
  return [
    "default-src 'none'",
    "script-src 'unsafe-inline'",
    "style-src 'unsafe-inline'",
    `img-src data: blob:${renditions}`,
    'font-src data:',
    'media-src data: blob:',
    "connect-src 'none'",
    "form-action 'none'",
    "base-uri 'none'",
  ].join('; ');
}

// Posts the document's height to the page on load, on resize, through a
// resize observer and at 0 and 250 ms.
const HEIGHT_REPORTER = `(function(){var last=-1;function h(){var d=document.documentElement,b=document.body;var v=Math.max(d?d.scrollHeight:0,b?b.scrollHeight:0,d?d.offsetHeight:0);if(v!==last){last=v;parent.postMessage({type:"wendral-artifact:height",height:v},"*");}}
addEventListener("load",h);addEventListener("resize",h);setTimeout(h,0);setTimeout(h,250);
try{new ResizeObserver(h).observe(document.documentElement);}catch(e){}})();`;

// Counts policy violations, script errors, unhandled rejections, empty
// containers and sideways overflow, and posts them 1 s after load.
const HEALTH_REPORTER = `(function(){var c={cspViolations:0,cspDirectives:{},errors:0,rejections:0};
addEventListener("securitypolicyviolation",function(e){c.cspViolations++;var d=String(e.effectiveDirective||e.violatedDirective||"").split(" ")[0];if(d)c.cspDirectives[d]=(c.cspDirectives[d]||0)+1;});
addEventListener("error",function(e){if(e&&e.target&&e.target!==window)return;c.errors++;},true);
addEventListener("unhandledrejection",function(){c.rejections++;});
addEventListener("load",function(){setTimeout(function(){var empty=0;var els=document.querySelectorAll("table,section,ul,ol,svg,div[id],span[id]");for(var i=0;i<els.length;i++){if(els[i].children.length===0&&!(els[i].textContent||"").trim())empty++;}
var d=document.documentElement;parent.postMessage({type:"wendral-artifact:health",cspViolations:c.cspViolations,cspDirectives:c.cspDirectives,errors:c.errors,rejections:c.rejections,emptyContainers:empty,overflowX:d.scrollWidth>d.clientWidth+1?1:0},"*");},1000);});})();`;

const HINT_RELS = ['preconnect', 'dns-prefetch', 'prefetch', 'preload', 'prerender', 'modulepreload'];

/** Removes noscript elements and resource-hint links (the page's own pass, outside the desktop). */
export function stripHintLinksInPage(html: string): string {
  const template = document.createElement('template');
  template.innerHTML = html;
  template.content.querySelectorAll('noscript').forEach((n) => n.remove());
  template.content.querySelectorAll('link[rel]').forEach((n) => {
    const rels = (n.getAttribute('rel') ?? '').toLowerCase().split(/\s+/);
    if (rels.some((r) => HINT_RELS.includes(r))) n.remove();
  });
  return template.innerHTML;
}

const inline = (code: string) => `<script>${code.replace(/<\/script/gi, '<\\/script')}</script>`;

export interface FrameDocumentOptions {
  tokens: ThemeTokens | null;
  apiOrigin: string | null;
  /** The scripts of the libraries the content uses, with their theming. */
  libraries?: string;
}

/** The whole document of an artifact frame around its (already stripped) content. */
export function buildArtifactDocument(content: string, options: FrameDocumentOptions): string {
  const csp = artifactFrameCsp(options.apiOrigin).replace(/"/g, '&quot;');
  return [
    '<!DOCTYPE html><html><head>',
    `<meta http-equiv="Content-Security-Policy" content="${csp}">`,
    inline(prelude),
    inline(HEALTH_REPORTER),
    '<meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">',
    `<style>${themeStyle(options.tokens)}</style>`,
    inline(HEIGHT_REPORTER),
    options.libraries ?? '',
    '</head><body>',
    content,
    '</body></html>',
  ].join('');
}

/** Reads the page's theme into frame tokens. */
export function pageThemeTokens(root: HTMLElement = document.documentElement): ThemeTokens {
  const css = getComputedStyle(root);
  const v = (name: string) => css.getPropertyValue(name).trim() || undefined;
  const dark = (root.getAttribute('data-theme') ?? '').startsWith('dark');
  return {
    scheme: dark ? 'dark' : 'light',
    background: v('--wendral-surface'),
    foreground: v('--wendral-text'),
    muted: v('--wendral-text-secondary'),
    border: v('--wendral-line'),
    borderStrong: v('--wendral-text-tertiary'),
    card: v('--wendral-surface'),
    card2: v('--wendral-deep'),
    accent: v('--wendral-accent'),
    accentForeground: v('--wendral-accent-text'),
    positive: v('--wendral-positive'),
    warning: v('--wendral-warning'),
    danger: v('--wendral-danger'),
  };
}
