#!/usr/bin/python3
"""Writes fixtures/identifiers.json: valid and invalid identifiers for every
check-digit function of the masking library, labelled by python-stdnum.

Run with Debian's Python (python3-stdnum):  /usr/bin/python3 gen_fixtures.py
CI only reads the JSON this script wrote.

Each entry is made of values built with stdnum's check-digit functions, plus
one-digit mutations of them labelled by the oracle. Where our rule differs
from stdnum's, the label follows our rule and the difference is written in
DIFFERENCES below and in the entry's "note".
"""
import json
import os
import random

from stdnum import iban, luhn, verhoeff
from stdnum.au import abn, acn, tfn
from stdnum.es import dni, nie
from stdnum.fi import hetu
from stdnum.gb import nhs
from stdnum.iso7064 import mod_11_10, mod_97_10
from stdnum.it import codicefiscale
from stdnum.kr import rrn
from stdnum.pl import pesel
from stdnum.sg import uen
from stdnum.th import pin
from stdnum.tr import tckimlik, vkn

rng = random.Random(20261215)
PER_KIND = 60  # values built valid; each also gives two random mutations
MUTATED_VALUES = 6  # values whose every one-digit substitution is listed


def digits(n, first='0123456789'):
    return rng.choice(first) + ''.join(rng.choice('0123456789') for _ in range(n - 1))


def mutate(s, positions=None):
    """One digit changed at a random digit position."""
    idx = [i for i, c in enumerate(s) if c.isdigit()]
    if positions is not None:
        idx = [i for i in idx if i in positions]
    i = rng.choice(idx)
    d = rng.choice([c for c in '0123456789' if c != s[i]])
    return s[:i] + d + s[i + 1:]


DIFFERENCES = {
    'au_abn_valid': 'stdnum accepts only the one canonical check pair; our rule is the plain '
                    'weighted sum mod 89 = 0, so a mutated value is labelled by that sum.',
    'ca_sin_valid': 'labelled by Luhn over the nine digits (stdnum also refuses some first digits).',
    'fi_hetu_valid': 'stdnum knows only the century signs -, + and A and refuses individual '
                     'numbers outside 002-899; we take A-F, U-Y and all of 000-999. The check '
                     'character still comes from stdnum.',
    'de_tax_id_valid': 'stdnum needs exactly one digit repeated two or three times; our rule only '
                       'refuses a digit seen four or more times among the first ten. The check '
                       'digit comes from stdnum.iso7064.mod_11_10.',
    'it_fiscal_code_valid': 'stdnum also checks the birth date; only its check character is used.',
    'it_vat_code_valid': 'stdnum also checks the office code; labelled by Luhn over 11 digits, '
                         '"00000000000" refused.',
    'kr_rrn_valid': 'stdnum also checks the birth date; only its check digit is used. Digits 8-9 '
                    'of 96 or more are refused by our rule (stdnum refuses only above 96).',
    'pl_pesel_valid': 'stdnum also checks the birth date; only its check digit is used.',
    'se_personnummer_valid': 'stdnum checks the full date; our rule checks month 1-12 and day '
                             '1-31 or 61-91 only, then Luhn over the last ten digits.',
    'se_orgnr_valid': 'our rule also needs a third digit of 2 or more.',
    'za_id_valid': 'dates are drawn in the past (1930-2019), so the future-date rule never bites; '
                   'labelled by Luhn with digit 11 in 0-2 and digit 12 in 8-9.',
    'sg_uen_valid': 'stdnum refuses a "T" form whose year digits lie after the current year; our '
                    'rule has no such check. Labelled by stdnum\'s three check-character functions, '
                    'our entity-type list and a local-company year of at most the fixture\'s today.',
    'th_tnin_valid': 'stdnum refuses a first digit of 0 or 9; values here start with 1-8.',
    'iban_is_valid': 'lengths of the countries drawn here are the same in stdnum\'s registry; '
                     'only the length and MOD 97-10 are checked, not the national format.',
}


def entry(name, make_valid, label, mutate_positions=None):
    cases = []
    seen = set()
    for _ in range(PER_KIND):
        v = make_valid()
        assert label(v), (name, v)
        for s in (v, mutate(v, mutate_positions), mutate(v, mutate_positions)):
            if s not in seen:
                seen.add(s)
                cases.append([s, bool(label(s))])
    # Every one-digit substitution of a few valid values, each labelled by the
    # oracle: the validator must accept exactly those whose check still holds.
    mutations = []
    for v in [c[0] for c in cases if c[1]][:MUTATED_VALUES]:
        for i, ch in enumerate(v):
            if not ch.isdigit() or (mutate_positions is not None and i not in mutate_positions):
                continue
            for d in '0123456789':
                if d != ch:
                    m = v[:i] + d + v[i + 1:]
                    mutations.append([m, bool(label(m))])
    out = {'cases': cases, 'mutations': mutations}
    if name in DIFFERENCES:
        out['note'] = DIFFERENCES[name]
    return out


def safe(f):
    def g(s):
        try:
            return bool(f(s))
        except Exception:
            return False
    return g


fixtures = {}

# Turkish identifiers.
fixtures['tckn_is_valid'] = entry(
    'tckn_is_valid', lambda: (lambda b: b + tckimlik.calc_check_digits(b))(digits(9, '123456789')),
    safe(tckimlik.is_valid))
fixtures['vkn_is_valid'] = entry(
    'vkn_is_valid', lambda: (lambda b: b + vkn.calc_check_digit(b))(digits(9)), safe(vkn.is_valid))

IBAN_COUNTRIES = {'TR': 26, 'DE': 22, 'GB': 22, 'FR': 27, 'NL': 18, 'NO': 15, 'MT': 31, 'LC': 32, 'RU': 33}


def make_iban():
    cc = rng.choice(sorted(IBAN_COUNTRIES))
    bban = digits(IBAN_COUNTRIES[cc] - 4)
    return cc + iban.calc_check_digits(cc + '00' + bban) + bban


def iban_label(s):
    compact = s.replace(' ', '').upper()
    if compact[:2] not in IBAN_COUNTRIES or len(compact) != IBAN_COUNTRIES[compact[:2]]:
        return False
    return mod_97_10.is_valid(compact[4:] + compact[:4])


fixtures['iban_is_valid'] = entry('iban_is_valid', make_iban, iban_label)
fixtures['luhn_valid'] = entry(
    'luhn_valid', lambda: (lambda b: b + luhn.calc_check_digit(b))(digits(rng.randint(12, 18))), safe(luhn.is_valid))

# Australia.


def abn_sum_ok(s):
    d = [int(c) for c in s]
    d[0] -= 1
    return sum(x * w for x, w in zip(d, (10, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19))) % 89 == 0


fixtures['au_abn_valid'] = entry(
    'au_abn_valid', lambda: (lambda b: abn.calc_check_digits(b) + b)(digits(9)), abn_sum_ok)
fixtures['au_acn_valid'] = entry(
    'au_acn_valid', lambda: (lambda b: b + acn.calc_check_digit(b))(digits(8)), safe(acn.is_valid))


def make_tfn():
    while True:
        s = digits(9)
        if tfn.checksum(s) == 0:
            return s


fixtures['au_tfn_valid'] = entry('au_tfn_valid', make_tfn, lambda s: tfn.checksum(s) == 0)
fixtures['ca_sin_valid'] = entry(
    'ca_sin_valid', lambda: (lambda b: b + luhn.calc_check_digit(b))(digits(8, '1234567')), safe(luhn.is_valid))

# Finland: DDMMYY sign ZZZ check.
SIGNS = {'+': 1800, '-': 1900, 'U': 1900, 'V': 1900, 'W': 1900, 'X': 1900, 'Y': 1900,
         'A': 2000, 'B': 2000, 'C': 2000, 'D': 2000, 'E': 2000, 'F': 2000}


def make_hetu():
    sign = rng.choice(sorted(SIGNS))
    year = SIGNS[sign] + rng.randint(0, 99)
    month = rng.randint(1, 12)
    mdays = [31, 29 if (year % 4 == 0 and year % 100 != 0) or year % 400 == 0 else 28,
             31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1]
    body = '%02d%02d%02d' % (rng.randint(1, mdays), month, year % 100)
    ind = '%03d' % rng.randint(0, 999)
    return body + sign + ind + hetu._calc_checksum(body + ind)


def hetu_label(s):
    import datetime
    body, sign, ind, check = s[:6], s[6].upper(), s[7:10], s[10].upper()
    if sign not in SIGNS or not (body + ind).isdigit():
        return False
    try:
        datetime.date(SIGNS[sign] + int(body[4:6]), int(body[2:4]), int(body[0:2]))
    except ValueError:
        return False
    return hetu._calc_checksum(body + ind) == check


fixtures['fi_hetu_valid'] = entry('fi_hetu_valid', make_hetu, hetu_label)


def make_idnr():
    while True:
        b = digits(10, '123456789')
        if max(b.count(c) for c in b) <= 3:
            return b + mod_11_10.calc_check_digit(b)


def idnr_label(s):
    b = s[:10]
    return (s[0] != '0' and max(b.count(c) for c in b) <= 3
            and mod_11_10.calc_check_digit(b) == s[10])


fixtures['de_tax_id_valid'] = entry('de_tax_id_valid', make_idnr, idnr_label)


def make_aadhaar():
    while True:
        b = digits(11, '23456789')
        s = b + verhoeff.calc_check_digit(b)
        if s != s[::-1]:
            return s


fixtures['in_aadhaar_valid'] = entry(
    'in_aadhaar_valid', make_aadhaar,
    lambda s: s[0] in '23456789' and s != s[::-1] and verhoeff.is_valid(s))

# Italy.
LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'


def make_cf():
    b = (''.join(rng.choice(LETTERS) for _ in range(6)) + digits(2) + rng.choice('ABCDEHLMPRST')
         + '%02d' % rng.randint(1, 71) + rng.choice(LETTERS) + digits(3))
    return b + codicefiscale.calc_check_digit(b)


def cf_mutate_label(s):
    return codicefiscale.calc_check_digit(s[:15]) == s[15]


fixtures['it_fiscal_code_valid'] = entry('it_fiscal_code_valid', make_cf, cf_mutate_label)
fixtures['it_vat_code_valid'] = entry(
    'it_vat_code_valid', lambda: (lambda b: b + luhn.calc_check_digit(b))(digits(10)),
    lambda s: s != '00000000000' and luhn.is_valid(s))

# Korea: RRN check digit from stdnum, digits 8-9 below 96.


def make_rrn():
    b = '%02d%02d%02d' % (rng.randint(0, 99), rng.randint(1, 12), rng.randint(1, 28)) + rng.choice('1234') + '%02d' % rng.randint(0, 95) + digits(3)
    return b + rrn.calc_check_digit(b)


fixtures['kr_rrn_valid'] = entry(
    'kr_rrn_valid', make_rrn, lambda s: int(s[7:9]) < 96 and rrn.calc_check_digit(s[:12]) == s[12])

fixtures['pl_pesel_valid'] = entry(
    'pl_pesel_valid', lambda: (lambda b: b + pesel.calc_check_digit(b))(digits(10)),
    lambda s: pesel.calc_check_digit(s[:10]) == s[10])

# Singapore: the three UEN forms; local-company years drawn before 2020.


def make_uen():
    form = rng.choice(['business', 'local', 'other'])
    if form == 'business':
        b = digits(8)
        return b + uen.calc_business_check_digit(b)
    if form == 'local':
        b = str(rng.randint(1970, 2019)) + digits(5)
        return b + uen.calc_local_company_check_digit(b)
    b = rng.choice('TSR') + digits(2) + rng.choice(['LP', 'LL', 'FC', 'PF', 'RF', 'MQ', 'GB']) + digits(4)
    return b + uen.calc_other_check_digit(b)


ENTITY_TYPES = ('LP LL FC PF RF MQ MM NB CC CS MB FM GS DP CP NR CM CD MD HS VH CH MH CL XL CX HC RP TU TC '
                'FB FN PA PB SS MC SM GA GB').split()


def uen_label(s):
    if len(s) == 9:
        return s[:8].isdigit() and uen.calc_business_check_digit(s[:8]) == s[8]
    if len(s) != 10:
        return False
    if s[0].isdigit():
        return s[:9].isdigit() and int(s[:4]) <= 2026 and uen.calc_local_company_check_digit(s[:9]) == s[9]
    alphabet = 'ABCDEFGHJKLMNPQRSTUVWX0123456789'
    return (s[0] in 'TSR' and s[3:5] in ENTITY_TYPES and all(c in alphabet for c in s[:9])
            and uen.calc_other_check_digit(s[:9]) == s[9])


fixtures['sg_uen_valid'] = entry('sg_uen_valid', make_uen, uen_label)
fixtures['sg_uen_valid']['today'] = '2026-12-15'

# South Africa.


def make_za():
    import datetime
    day = datetime.date(1930, 1, 1) + datetime.timedelta(days=rng.randint(0, 32000))
    b = day.strftime('%y%m%d') + digits(4) + rng.choice('012') + rng.choice('89')
    return b + luhn.calc_check_digit(b)


def za_label(s):
    import datetime
    try:
        datetime.date(1900 + int(s[:2]), int(s[2:4]), int(s[4:6]))
    except ValueError:
        try:
            datetime.date(2000 + int(s[:2]), int(s[2:4]), int(s[4:6]))
        except ValueError:
            return False
    return s[10] in '012' and s[11] in '89' and luhn.is_valid(s)


fixtures['za_id_valid'] = entry('za_id_valid', make_za, za_label, mutate_positions=set(range(6, 13)))
fixtures['za_id_valid']['today'] = '2026-12-15'

# Spain.
fixtures['es_nif_valid'] = entry(
    'es_nif_valid', lambda: (lambda b: b + dni.calc_check_digit(b))(digits(8)), safe(dni.is_valid))
fixtures['es_nie_valid'] = entry(
    'es_nie_valid', lambda: (lambda b: b + nie.calc_check_digit(b))(rng.choice('XYZ') + digits(7)),
    safe(nie.is_valid))

# Sweden.


def make_pnr():
    b = '%02d%02d%02d' % (rng.randint(0, 99), rng.randint(1, 12), rng.choice([rng.randint(1, 28), rng.randint(61, 88)]))
    b += digits(3)
    return b + luhn.calc_check_digit(b)


def pnr_label(s):
    d = s[-10:]
    day = int(d[4:6])
    return 1 <= int(d[2:4]) <= 12 and (1 <= day <= 31 or 61 <= day <= 91) and luhn.is_valid(d)


fixtures['se_personnummer_valid'] = entry('se_personnummer_valid', make_pnr, pnr_label)
fixtures['se_orgnr_valid'] = entry(
    'se_orgnr_valid', lambda: (lambda b: b + luhn.calc_check_digit(b))(digits(2) + rng.choice('23456789') + digits(6)),
    lambda s: int(s[2]) >= 2 and luhn.is_valid(s))
fixtures['th_tnin_valid'] = entry(
    'th_tnin_valid', lambda: (lambda b: b + pin.calc_check_digit(b))(digits(12, '12345678')),
    lambda s: pin.calc_check_digit(s[:12]) == s[12])


def make_nhs():
    while True:
        s = digits(10)
        if nhs.checksum(s) == 0:
            return s


fixtures['uk_nhs_valid'] = entry('uk_nhs_valid', make_nhs, safe(nhs.is_valid))

here = os.path.dirname(os.path.abspath(__file__))
os.makedirs(os.path.join(here, 'fixtures'), exist_ok=True)
with open(os.path.join(here, 'fixtures', 'identifiers.json'), 'w', encoding='utf-8') as f:
    json.dump(fixtures, f, indent=0, ensure_ascii=False, sort_keys=True)
    f.write('\n')
print('wrote', sum(len(v['cases']) for v in fixtures.values()), 'cases')
