// Snooze times typed in the member's own words: presets, weekdays, "in N
// units", ISO dates and month-day dates, with an optional time of day. The
// answer always lies in the future, or there is none.
const MONTHS = ['january', 'february', 'march', 'april', 'may', 'june', 'july', 'august', 'september', 'october', 'november', 'december'];

function monthOf(word: string): number {
  if (word.length < 3) return -1;
  const w = word.replace(/\.$/, '');
  return MONTHS.findIndex((m) => m.startsWith(w));
}

/** The weekday names of a language, Sunday first, in lower case. */
export function weekdayNames(locale = 'en'): string[] {
  const fmt = new Intl.DateTimeFormat(locale, { weekday: 'long', timeZone: 'UTC' });
  // 2024-01-07 was a Sunday.
  return Array.from({ length: 7 }, (_, i) => fmt.format(new Date(Date.UTC(2024, 0, 7 + i))).toLowerCase());
}

interface TimeOfDay { h: number; m: number }

/** Takes a trailing time of day off the text ("at 3pm", "15:30", "9 am"). */
function splitTime(text: string): { rest: string; time: TimeOfDay | null } | null {
  const patterns = [
    /^(?<rest>.*?)\s*(?:\bat\s+)?\b(?<h>\d{1,2}):(?<m>\d{2})\s*(?<ap>am|pm)?$/,
    /^(?<rest>.*?)\s*(?:\bat\s+)?\b(?<h>\d{1,2})\s*(?<ap>am|pm)$/,
    /^(?<rest>.*?)\s*\bat\s+(?<h>\d{1,2})$/,
  ];
  for (const re of patterns) {
    const g = re.exec(text)?.groups;
    if (!g) continue;
    let h = Number(g.h);
    const min = g.m ? Number(g.m) : 0;
    if (g.ap) {
      if (h < 1 || h > 12) return null;
      h = (h % 12) + (g.ap === 'pm' ? 12 : 0);
    }
    if (h > 23 || min > 59) return null;
    return { rest: g.rest.replace(/\s*\bat$/, '').trim(), time: { h, m: min } };
  }
  return { rest: text, time: null };
}

const at = (d: Date, t: TimeOfDay) => {
  const out = new Date(d);
  out.setHours(t.h, t.m, 0, 0);
  return out;
};
const addDays = (d: Date, n: number) => {
  const out = new Date(d);
  out.setDate(out.getDate() + n);
  return out;
};
const NINE: TimeOfDay = { h: 9, m: 0 };

const UNITS: Record<string, 'min' | 'hour' | 'day' | 'week'> = {
  min: 'min', mins: 'min', minute: 'min', minutes: 'min',
  hr: 'hour', hrs: 'hour', hour: 'hour', hours: 'hour',
  day: 'day', days: 'day', wk: 'week', wks: 'week', week: 'week', weeks: 'week',
};

function dateOf(year: number, month: number, day: number, time: TimeOfDay): Date | null {
  if (month < 0 || month > 11 || day < 1 || day > 31) return null;
  const d = new Date(year, month, day, time.h, time.m, 0, 0);
  return d.getMonth() === month && d.getDate() === day ? d : null;
}

function monthDay(text: string, now: Date, time: TimeOfDay): Date | null | 'ambiguous' {
  const md = /^([a-z]+\.?)\s+(\d{1,2})(?:st|nd|rd|th)?(?:,?\s+(\d{4}))?$/.exec(text);
  const dm = /^(\d{1,2})(?:st|nd|rd|th)?\s+([a-z]+\.?)(?:,?\s+(\d{4}))?$/.exec(text);
  const read = (monthWord: string, dayText: string, yearText: string | undefined) => {
    const month = monthOf(monthWord);
    if (month < 0) return null;
    const day = Number(dayText);
    if (yearText) return dateOf(Number(yearText), month, day, time);
    const thisYear = dateOf(now.getFullYear(), month, day, time);
    if (thisYear && thisYear.getTime() > now.getTime()) return thisYear;
    return dateOf(now.getFullYear() + 1, month, day, time);
  };
  const a = md ? read(md[1], md[2], md[3]) : null;
  const b = dm ? read(dm[2], dm[1], dm[3]) : null;
  if (a && b && a.getTime() !== b.getTime()) return 'ambiguous';
  return a ?? b;
}

/** The moment a snooze text names, or null when it names none in the future. */
export function parseSnooze(input: string, now: Date, locale = 'en'): Date | null {
  const text = input.trim().toLowerCase().replace(/\s+/g, ' ');
  if (!text) return null;
  const split = splitTime(text);
  if (!split) return null;
  const { rest, time } = split;
  const result = (() => {
    if (rest === 'tomorrow') return at(addDays(now, 1), time ?? NINE);
    if (rest === 'tonight') return at(now, time ?? { h: 18, m: 0 });
    if (rest === 'next week') {
      const toMonday = ((8 - now.getDay()) % 7) || 7;
      return at(addDays(now, toMonday), time ?? NINE);
    }
    if (rest === 'next month') {
      const y = now.getFullYear() + (now.getMonth() === 11 ? 1 : 0);
      const mo = (now.getMonth() + 1) % 12;
      const last = new Date(y, mo + 1, 0).getDate();
      const t = time ?? NINE;
      return new Date(y, mo, Math.min(now.getDate(), last), t.h, t.m, 0, 0);
    }
    const weekday = /^(next\s+)?([a-z]+)$/.exec(rest);
    if (weekday) {
      const names = weekdayNames(locale);
      const idx = names.indexOf(weekday[2]);
      if (idx >= 0) {
        const ahead = ((idx - now.getDay() + 7) % 7) || 7;
        return at(addDays(now, ahead + (weekday[1] ? 7 : 0)), time ?? NINE);
      }
    }
    const inN = /^in (\d+) ([a-z]+)$/.exec(rest);
    if (inN) {
      const n = Number(inN[1]);
      const unit = UNITS[inN[2]];
      if (!unit || n <= 0) return null;
      if (unit === 'min' || unit === 'hour') {
        if (time) return null;
        const out = new Date(now.getTime() + n * (unit === 'min' ? 60_000 : 3_600_000));
        out.setSeconds(0, 0);
        return out;
      }
      const out = addDays(now, n * (unit === 'week' ? 7 : 1));
      return time ? at(out, time) : out;
    }
    const iso = /^(\d{4})-(\d{2})-(\d{2})$/.exec(rest);
    if (iso) return dateOf(Number(iso[1]), Number(iso[2]) - 1, Number(iso[3]), time ?? NINE);
    const md = monthDay(rest, now, time ?? NINE);
    return md === 'ambiguous' ? null : md;
  })();
  return result && result.getTime() > now.getTime() ? result : null;
}

/** Until tomorrow 09:00 (the "s" key and the first preset). */
export const snoozeTomorrow = (now: Date): Date => at(addDays(now, 1), NINE);
