// Libraries an artifact's content uses, found by the names it refers to and
// given to its frame from the page's own assets (a frame loads nothing from
// the network): a data-visualisation library, a topology decoder with a
// world atlas, a canvas chart library and a second chart library.

export interface FrameLibraries {
  d3: boolean;
  atlas: boolean;
  chart: boolean;
  echarts: boolean;
}

const word = (name: string) => new RegExp(`(^|[^A-Za-z0-9_$])${name}(?![A-Za-z0-9_$])`);

export function detectLibraries(content: string): FrameLibraries {
  return {
    d3: word('d3').test(content),
    atlas: word('topojson').test(content) || word('worldAtlas').test(content) || /world-atlas|countries-110m|countries110m/.test(content)
      || /(^|[^A-Za-z0-9_$])geo[A-Z][A-Za-z]*\s*\(/.test(content),
    // Constructing it, reading a member of it, or reading it from the window.
    chart: /(^|[^A-Za-z0-9_$])new\s+Chart\s*\(/.test(content) || /(^|[^A-Za-z0-9_$.])Chart\s*\.\s*[A-Za-z_$]/.test(content) || /window\s*(\.\s*Chart\b|\[\s*["']Chart["']\s*\])/.test(content),
    echarts: word('echarts').test(content),
  };
}

/** The world atlas as a JSON script element and the `worldAtlas` global read from it. */
export function atlasScripts(json: string): string {
  return `<script type="application/json" id="wendral-artifact-world-atlas">${json.replace(/</g, '\\u003c')}</script>`
    + '<script>window.worldAtlas=JSON.parse(document.getElementById("wendral-artifact-world-atlas").textContent);</script>';
}

// Chart defaults in the theme's colours, a palette for data sets that bring
// none, and the second chart library's "wendral" theme as its default.
export const CHART_THEMING = `(function(){var s=getComputedStyle(document.documentElement);function v(n,d){var x=s.getPropertyValue(n).trim();return x||d;}
var fg=v("--foreground","#111"),muted=v("--muted","#666"),border=v("--border","#ddd"),font=v("--font-sans","system-ui, sans-serif");
var series=[];for(var i=1;i<=8;i++){var c=v("--viz-series-"+i,"");if(c)series.push(c);}if(!series.length)series=["#4e79a7","#f28e2b","#e15759","#76b7b2","#59a14f","#edc948","#b07aa1","#ff9da7"];
function alpha(c,a){var m=/^#([0-9a-f]{6})$/i.exec(c);if(!m)return c;var n=parseInt(m[1],16);return "rgba("+(n>>16)+","+((n>>8)&255)+","+(n&255)+","+a+")";}
if(window.Chart&&Chart.defaults){Chart.defaults.font.family=font;Chart.defaults.color=muted;Chart.defaults.borderColor=border;
Chart.register({id:"wendralPalette",beforeUpdate:function(chart){var t=chart.config.type;(chart.data.datasets||[]).forEach(function(ds,i){var round=t==="pie"||t==="doughnut"||t==="polarArea";
if(round){if(!ds.backgroundColor)ds.backgroundColor=(ds.data||[]).map(function(_,k){return series[k%series.length];});return;}
var c=series[i%series.length];if(!ds.borderColor)ds.borderColor=c;if(!ds.backgroundColor)ds.backgroundColor=(t==="line"||t==="radar")?alpha(c,0.2):c;});}});}
if(window.echarts&&echarts.registerTheme){echarts.registerTheme("wendral",{color:series,backgroundColor:"transparent",textStyle:{color:fg,fontFamily:font}});
var init=echarts.init;echarts.init=function(el,theme,opts){return init.call(echarts,el,theme==null?"wendral":theme,opts);};}})();`;

type Loader = () => Promise<string>;

// Each library's text, read on first use from the page's assets. The files are
// named by path: the packages' export maps do not list their browser builds.
const LOADERS: Record<'d3' | 'topojson' | 'atlas' | 'chart' | 'echarts', Loader> = {
  d3: () => import('../../node_modules/d3/dist/d3.min.js?raw').then((m) => m.default),
  topojson: () => import('../../node_modules/topojson-client/dist/topojson-client.min.js?raw').then((m) => m.default),
  atlas: () => import('../../node_modules/world-atlas/countries-110m.json?raw').then((m) => m.default),
  chart: () => import('../../node_modules/chart.js/dist/chart.umd.min.js?raw').then((m) => m.default),
  echarts: () => import('../../node_modules/echarts/dist/echarts.min.js?raw').then((m) => m.default),
};

const script = (code: string) => (/<\/script/i.test(code) ? '' : `<script>${code}</script>`);

/** The head elements that give the content its libraries (empty when it uses none). */
export async function libraryHead(content: string, loaders: typeof LOADERS = LOADERS): Promise<string> {
  const found = detectLibraries(content);
  const parts: string[] = [];
  if (found.d3) parts.push(script(await loaders.d3()));
  if (found.atlas) parts.push(script(await loaders.topojson()), atlasScripts(await loaders.atlas()));
  if (found.chart) parts.push(script(await loaders.chart()));
  if (found.echarts) parts.push(script(await loaders.echarts()));
  if (found.chart || found.echarts) parts.push(script(CHART_THEMING));
  return parts.join('');
}
