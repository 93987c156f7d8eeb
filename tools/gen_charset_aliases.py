#!/usr/bin/env python3
"""Writes engine/text/charset_aliases_data.cpp: the charset names that a meta
element may declare, each with the MIBenum of its charset.

The names and their order are fixed data below (ordered by bytes with a-z
taken as A-Z, which the binary search of the lookup relies on). Their numbers
come from the IANA Character Sets registry (XML, updated 2021-01-04) as
shipped inside Debian 12's libi18n-charset-perl 1.419-1, in the heredoc of
usr/share/perl5/I18N/Charset.pm, read as Latin-1:

    apt-get download libi18n-charset-perl && dpkg-deb -x libi18n-charset-perl_*.deb pkg
    tools/gen_charset_aliases.py pkg/usr/share/perl5/I18N/Charset.pm > engine/text/charset_aliases_data.cpp

Three names are not in that registry: ASCII (3), Shift-JIS (17) and KOI8-RU
(2088); windows-874 is numbered 8000 rather than its registry number.

Pages also name their charset by the labels browsers accept (x-sjis, gbk,
cp1251, iso8859-1, x-mac-cyrillic...). WEB_LABELS lists each such label with
the name of the charset browsers decode it as; a label not among NAMES gets a
row of its own with that charset's number. A label that NAMES already holds
keeps its registry number: the decoder a browser uses for that number is
chosen by the decoding, not by the table. x-mac-cyrillic, which the registry
does not number, takes the private number 8001.
"""
import re
import sys

NAMES = [
    '437', '850', '851', '852', '855', '857', '860', '861', '862', '863', '865', '866', '869',
    '904', 'Adobe-Standard-Encoding', 'Adobe-Symbol-Encoding', 'ANSI_X3.110-1983',
    'ANSI_X3.4-1968', 'ANSI_X3.4-1986', 'arabic', 'arabic7', 'ASCII', 'ASMO-708', 'ASMO_449',
    'Big5', 'Big5-HKSCS', 'BOCU-1', 'BS_4730', 'BS_viewdata', 'ca', 'CCSID00858', 'CCSID00924',
    'CCSID01140', 'CCSID01141', 'CCSID01142', 'CCSID01143', 'CCSID01144', 'CCSID01145',
    'CCSID01146', 'CCSID01147', 'CCSID01148', 'CCSID01149', 'CESU-8', 'chinese', 'cn', 'cp-ar',
    'cp-gr', 'cp-is', 'CP00858', 'CP00924', 'CP01140', 'CP01141', 'CP01142', 'CP01143', 'CP01144',
    'CP01145', 'CP01146', 'CP01147', 'CP01148', 'CP01149', 'cp037', 'cp038', 'CP1026', 'CP154',
    'CP273', 'CP274', 'cp275', 'CP278', 'CP280', 'cp281', 'CP284', 'CP285', 'cp290', 'cp297',
    'cp367', 'cp420', 'cp423', 'cp424', 'cp437', 'CP500', 'cp775', 'CP819', 'cp850', 'cp851',
    'cp852', 'cp855', 'cp857', 'cp860', 'cp861', 'cp862', 'cp863', 'cp864', 'cp865', 'cp866',
    'CP868', 'cp869', 'CP870', 'CP871', 'cp880', 'cp891', 'cp903', 'cp904', 'CP905', 'CP918',
    'CP936', 'csa7-1', 'csa7-2', 'CSA_T500-1983', 'CSA_Z243.4-1985-1', 'CSA_Z243.4-1985-2',
    'CSA_Z243.4-1985-gr', 'CSN_369103', 'cuba', 'cyrillic', 'Cyrillic-Asian', 'de', 'dec',
    'DEC-MCS', 'DIN_66003', 'dk', 'dk-us', 'DS2089', 'DS_2089', 'e13b', 'EBCDIC-AT-DE',
    'EBCDIC-AT-DE-A', 'EBCDIC-BE', 'EBCDIC-BR', 'EBCDIC-CA-FR', 'ebcdic-cp-ar1', 'ebcdic-cp-ar2',
    'ebcdic-cp-be', 'ebcdic-cp-ca', 'ebcdic-cp-ch', 'EBCDIC-CP-DK', 'ebcdic-cp-es', 'ebcdic-cp-fi',
    'ebcdic-cp-fr', 'ebcdic-cp-gb', 'ebcdic-cp-gr', 'ebcdic-cp-he', 'ebcdic-cp-is', 'ebcdic-cp-it',
    'ebcdic-cp-nl', 'EBCDIC-CP-NO', 'ebcdic-cp-roece', 'ebcdic-cp-se', 'ebcdic-cp-tr',
    'ebcdic-cp-us', 'ebcdic-cp-wt', 'ebcdic-cp-yu', 'EBCDIC-Cyrillic', 'ebcdic-de-273+euro',
    'ebcdic-dk-277+euro', 'EBCDIC-DK-NO', 'EBCDIC-DK-NO-A', 'EBCDIC-ES', 'ebcdic-es-284+euro',
    'EBCDIC-ES-A', 'EBCDIC-ES-S', 'ebcdic-fi-278+euro', 'EBCDIC-FI-SE', 'EBCDIC-FI-SE-A',
    'EBCDIC-FR', 'ebcdic-fr-297+euro', 'ebcdic-gb-285+euro', 'EBCDIC-INT',
    'ebcdic-international-500+euro', 'ebcdic-is-871+euro', 'EBCDIC-IT', 'ebcdic-it-280+euro',
    'EBCDIC-JP-E', 'EBCDIC-JP-kana', 'ebcdic-Latin9--euro', 'ebcdic-no-277+euro', 'EBCDIC-PT',
    'ebcdic-se-278+euro', 'EBCDIC-UK', 'EBCDIC-US', 'ebcdic-us-37+euro', 'ECMA-114', 'ECMA-118',
    'ECMA-cyrillic', 'ELOT_928', 'ES', 'ES2', 'EUC-JP', 'EUC-KR',
    'Extended_UNIX_Code_Fixed_Width_for_Japanese', 'Extended_UNIX_Code_Packed_Format_for_Japanese',
    'FI', 'fr', 'gb', 'GB18030', 'GB2312', 'GBK', 'GB_1988-80', 'GB_2312-80', 'GOST_19768-74',
    'greek', 'greek-ccitt', 'greek7', 'greek7-old', 'greek8', 'hebrew', 'HP-DeskTop', 'HP-Legal',
    'HP-Math8', 'HP-Pi-font', 'hp-roman8', 'hu', 'HZ-GB-2312', 'IBM-1047', 'IBM-Symbols',
    'IBM-Thai', 'IBM00858', 'IBM00924', 'IBM01140', 'IBM01141', 'IBM01142', 'IBM01143', 'IBM01144',
    'IBM01145', 'IBM01146', 'IBM01147', 'IBM01148', 'IBM01149', 'IBM037', 'IBM038', 'IBM1026',
    'IBM1047', 'IBM273', 'IBM274', 'IBM275', 'IBM277', 'IBM278', 'IBM280', 'IBM281', 'IBM284',
    'IBM285', 'IBM290', 'IBM297', 'IBM367', 'IBM420', 'IBM423', 'IBM424', 'IBM437', 'IBM500',
    'IBM775', 'IBM819', 'IBM850', 'IBM851', 'IBM852', 'IBM855', 'IBM857', 'IBM860', 'IBM861',
    'IBM862', 'IBM863', 'IBM864', 'IBM865', 'IBM866', 'IBM868', 'IBM869', 'IBM870', 'IBM871',
    'IBM880', 'IBM891', 'IBM903', 'IBM904', 'IBM905', 'IBM918', 'IEC_P27-1', 'INIS', 'INIS-8',
    'INIS-cyrillic', 'INVARIANT', 'irv', 'ISO-10646', 'ISO-10646-J-1', 'ISO-10646-UCS-2',
    'ISO-10646-UCS-4', 'ISO-10646-UCS-Basic', 'ISO-10646-Unicode-Latin1', 'ISO-10646-UTF-1',
    'ISO-2022-CN', 'ISO-2022-CN-EXT', 'ISO-2022-JP', 'ISO-2022-JP-2', 'ISO-2022-KR', 'ISO-8859-1',
    'ISO-8859-1-Windows-3.0-Latin-1', 'ISO-8859-1-Windows-3.1-Latin-1', 'ISO-8859-10',
    'ISO-8859-13', 'ISO-8859-14', 'ISO-8859-15', 'ISO-8859-16', 'ISO-8859-2',
    'ISO-8859-2-Windows-Latin-2', 'ISO-8859-3', 'ISO-8859-4', 'ISO-8859-5', 'ISO-8859-6',
    'ISO-8859-6-E', 'ISO-8859-6-I', 'ISO-8859-7', 'ISO-8859-8', 'ISO-8859-8-E', 'ISO-8859-8-I',
    'ISO-8859-9', 'ISO-8859-9-Windows-Latin-5', 'iso-celtic', 'iso-ir-10', 'iso-ir-100',
    'iso-ir-101', 'iso-ir-102', 'iso-ir-103', 'iso-ir-109', 'iso-ir-11', 'iso-ir-110',
    'iso-ir-111', 'iso-ir-121', 'iso-ir-122', 'iso-ir-123', 'iso-ir-126', 'iso-ir-127',
    'iso-ir-128', 'iso-ir-13', 'iso-ir-138', 'iso-ir-139', 'iso-ir-14', 'iso-ir-141', 'iso-ir-142',
    'iso-ir-143', 'iso-ir-144', 'iso-ir-146', 'iso-ir-147', 'iso-ir-148', 'iso-ir-149',
    'iso-ir-15', 'iso-ir-150', 'iso-ir-151', 'iso-ir-152', 'iso-ir-153', 'iso-ir-154',
    'iso-ir-155', 'iso-ir-157', 'iso-ir-158', 'iso-ir-159', 'iso-ir-16', 'iso-ir-17', 'iso-ir-18',
    'iso-ir-19', 'iso-ir-199', 'iso-ir-2', 'iso-ir-21', 'iso-ir-226', 'iso-ir-25', 'iso-ir-27',
    'iso-ir-37', 'iso-ir-4', 'iso-ir-42', 'iso-ir-47', 'iso-ir-49', 'iso-ir-50', 'iso-ir-51',
    'iso-ir-54', 'iso-ir-55', 'iso-ir-57', 'iso-ir-58', 'iso-ir-6', 'iso-ir-60', 'iso-ir-61',
    'iso-ir-69', 'iso-ir-70', 'iso-ir-8-1', 'iso-ir-8-2', 'iso-ir-84', 'iso-ir-85', 'iso-ir-86',
    'iso-ir-87', 'iso-ir-88', 'iso-ir-89', 'iso-ir-9-1', 'iso-ir-9-2', 'iso-ir-90', 'iso-ir-91',
    'iso-ir-92', 'iso-ir-93', 'iso-ir-94', 'iso-ir-95', 'iso-ir-96', 'iso-ir-98', 'iso-ir-99',
    'ISO-Unicode-IBM-1261', 'ISO-Unicode-IBM-1264', 'ISO-Unicode-IBM-1265', 'ISO-Unicode-IBM-1268',
    'ISO-Unicode-IBM-1276', 'ISO5427Cyrillic1981', 'ISO646-CA', 'ISO646-CA2', 'ISO646-CN',
    'ISO646-CU', 'ISO646-DE', 'ISO646-DK', 'ISO646-ES', 'ISO646-ES2', 'ISO646-FI', 'ISO646-FR',
    'ISO646-FR1', 'ISO646-GB', 'ISO646-HU', 'ISO646-IT', 'ISO646-JP', 'ISO646-JP-OCR-B',
    'ISO646-KR', 'ISO646-NO', 'ISO646-NO2', 'ISO646-PT', 'ISO646-PT2', 'ISO646-SE', 'ISO646-SE2',
    'ISO646-US', 'ISO646-YU', 'ISO_10367-box', 'ISO_2033-1983', 'ISO_5427', 'ISO_5427:1981',
    'ISO_5428:1980', 'ISO_646.basic:1983', 'ISO_646.irv:1983', 'ISO_646.irv:1991', 'ISO_6937-2-25',
    'ISO_6937-2-add', 'ISO_8859-1', 'ISO_8859-10:1992', 'ISO_8859-14', 'ISO_8859-14:1998',
    'ISO_8859-15', 'ISO_8859-16', 'ISO_8859-16:2001', 'ISO_8859-1:1987', 'ISO_8859-2',
    'ISO_8859-2:1987', 'ISO_8859-3', 'ISO_8859-3:1988', 'ISO_8859-4', 'ISO_8859-4:1988',
    'ISO_8859-5', 'ISO_8859-5:1988', 'ISO_8859-6', 'ISO_8859-6-E', 'ISO_8859-6-I',
    'ISO_8859-6:1987', 'ISO_8859-7', 'ISO_8859-7:1987', 'ISO_8859-8', 'ISO_8859-8-E',
    'ISO_8859-8-I', 'ISO_8859-8:1988', 'ISO_8859-9', 'ISO_8859-9:1989', 'ISO_8859-supp',
    'ISO_9036', 'IT', 'JIS_C6220-1969', 'JIS_C6220-1969-jp', 'JIS_C6220-1969-ro', 'JIS_C6226-1978',
    'JIS_C6226-1983', 'JIS_C6229-1984-a', 'JIS_C6229-1984-b', 'JIS_C6229-1984-b-add',
    'JIS_C6229-1984-hand', 'JIS_C6229-1984-hand-add', 'JIS_C6229-1984-kana', 'JIS_Encoding',
    'JIS_X0201', 'JIS_X0208-1983', 'JIS_X0212-1990', 'jp', 'jp-ocr-a', 'jp-ocr-b', 'jp-ocr-b-add',
    'jp-ocr-hand', 'jp-ocr-hand-add', 'js', 'JUS_I.B1.002', 'JUS_I.B1.003-mac',
    'JUS_I.B1.003-serb', 'katakana', 'KOI8-R', 'KOI8-RU', 'KOI8-U', 'korean', 'KSC5636',
    'KSC_5601', 'KS_C_5601-1987', 'KS_C_5601-1989', 'l1', 'l10', 'l2', 'l3', 'l4', 'l5', 'l6',
    'l8', 'lap', 'Latin-9', 'latin-greek', 'Latin-greek-1', 'latin-lap', 'latin1', 'latin1-2-5',
    'latin10', 'latin2', 'latin3', 'latin4', 'latin5', 'latin6', 'latin8', 'mac', 'macedonian',
    'macintosh', 'Microsoft-Publishing', 'MNEM', 'MNEMONIC', 'MS936', 'MSZ_7795.3', 'MS_Kanji',
    'NAPLPS', 'NATS-DANO', 'NATS-DANO-ADD', 'NATS-SEFI', 'NATS-SEFI-ADD', 'NC_NC00-10:81',
    'NF_Z_62-010', 'NF_Z_62-010_(1973)', 'no', 'no2', 'NS_4551-1', 'NS_4551-2',
    'PC-Multilingual-850+euro', 'PC8-Danish-Norwegian', 'PC8-Turkish', 'PT', 'PT154', 'PT2',
    'PTCP154', 'r8', 'ref', 'roman8', 'SCSU', 'se', 'se2', 'SEN_850200_B', 'SEN_850200_C',
    'serbian', 'Shift-JIS', 'Shift_JIS', 'ST_SEV_358-88', 'T.101-G2', 'T.61', 'T.61-7bit',
    'T.61-8bit', 'TIS-620', 'uk', 'UNICODE-1-1', 'UNICODE-1-1-UTF-7', 'UNKNOWN-8BIT', 'us',
    'US-ASCII', 'us-dk', 'UTF-16', 'UTF-16BE', 'UTF-16LE', 'UTF-32', 'UTF-32BE', 'UTF-32LE',
    'UTF-7', 'UTF-8', 'Ventura-International', 'Ventura-Math', 'Ventura-US', 'videotex-suppl',
    'VIQR', 'VISCII', 'windows-1250', 'windows-1251', 'windows-1252', 'windows-1253',
    'windows-1254', 'windows-1255', 'windows-1256', 'windows-1257', 'windows-1258', 'Windows-31J',
    'windows-874', 'windows-936', 'X0201', 'x0201-7', 'x0208', 'x0212', 'yu',
]

EXTRA = {"ASCII": 3, "Shift-JIS": 17, "KOI8-RU": 2088}
OVERRIDE = {"windows-874": 8000}
PRIVATE = {"x-mac-cyrillic": 8001}

# The labels of the web's encoding standard, by the charset each decodes as
# (a name of NAMES or of PRIVATE). The labels it decodes as nothing at all
# (the ISO-2022 forms of Chinese and Korean, HZ) are not taken up: this
# converter decodes them as what they name.
WEB_LABELS = {
    "UTF-8": ["unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"],
    "IBM866": ["866", "cp866", "csibm866", "ibm866"],
    "ISO-8859-2": ["csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
                   "iso_8859-2:1987", "l2", "latin2"],
    "ISO-8859-3": ["csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
                   "iso_8859-3:1988", "l3", "latin3"],
    "ISO-8859-4": ["csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
                   "iso_8859-4:1988", "l4", "latin4"],
    "ISO-8859-5": ["csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
                   "iso_8859-5", "iso_8859-5:1988"],
    "ISO-8859-6": ["arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
                   "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
                   "iso_8859-6", "iso_8859-6:1987"],
    "ISO-8859-7": ["csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
                   "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"],
    "ISO-8859-8": ["csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
                   "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"],
    "ISO-8859-8-I": ["csiso88598i", "iso-8859-8-i", "logical"],
    "ISO-8859-10": ["csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"],
    "ISO-8859-13": ["iso-8859-13", "iso8859-13", "iso885913"],
    "ISO-8859-14": ["iso-8859-14", "iso8859-14", "iso885914"],
    "ISO-8859-15": ["csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"],
    "ISO-8859-16": ["iso-8859-16"],
    "KOI8-R": ["cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"],
    "KOI8-U": ["koi8-ru", "koi8-u"],
    "macintosh": ["csmacintosh", "mac", "macintosh", "x-mac-roman"],
    "windows-874": ["dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"],
    "windows-1250": ["cp1250", "windows-1250", "x-cp1250"],
    "windows-1251": ["cp1251", "windows-1251", "x-cp1251"],
    "windows-1252": ["ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
                     "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
                     "us-ascii", "windows-1252", "x-cp1252"],
    "windows-1253": ["cp1253", "windows-1253", "x-cp1253"],
    "windows-1254": ["cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
                     "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"],
    "windows-1255": ["cp1255", "windows-1255", "x-cp1255"],
    "windows-1256": ["cp1256", "windows-1256", "x-cp1256"],
    "windows-1257": ["cp1257", "windows-1257", "x-cp1257"],
    "windows-1258": ["cp1258", "windows-1258", "x-cp1258"],
    "x-mac-cyrillic": ["x-mac-cyrillic", "x-mac-ukrainian"],
    "GBK": ["chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58",
            "x-gbk"],
    "GB18030": ["gb18030"],
    "Big5": ["big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"],
    "EUC-JP": ["cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"],
    "ISO-2022-JP": ["csiso2022jp", "iso-2022-jp"],
    "Shift_JIS": ["csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"],
    "EUC-KR": ["cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
               "ksc5601", "ksc_5601", "windows-949"],
    "UTF-16BE": ["unicodefffe", "utf-16be"],
    "UTF-16LE": ["csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"],
}


def registry(path):
    text = open(path, encoding="latin-1").read()
    start = text.index("<registry xmlns=")
    end = text.index("</registry>\n", text.rindex("</record>")) + len("</registry>")
    xml = text[start:end]
    by_name = {}
    for rec in re.findall(r"<record[^>]*>(.*?)</record>", xml, re.S):
        mib = re.search(r"<value>(\d+)</value>", rec)
        if not mib:
            continue
        number = int(mib.group(1))
        found = re.findall(r"<(?:name|alias|preferred_alias)>(.*?)</(?:name|alias|preferred_alias)>", rec, re.S)
        for n in found:
            n = n.strip()
            key = n.upper()
            if key in by_name and by_name[key] != number:
                sys.exit("name %s has two numbers" % n)
            by_name[key] = number
    return by_name


def fold_key(name):
    return name.encode("ascii").upper()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_charset_aliases.py Charset.pm")
    by_name = registry(sys.argv[1])
    rows = []
    for n in NAMES:
        if n in OVERRIDE:
            number = OVERRIDE[n]
        elif n in EXTRA:
            number = EXTRA[n]
        else:
            number = by_name.get(n.upper())
            if number is None:
                sys.exit("name %s is not in the registry" % n)
        rows.append((n, number))
    assert len(rows) == 606
    numbers = {fold_key(n): v for n, v in rows}
    numbers.update({fold_key(n): v for n, v in PRIVATE.items()})
    for charset, labels in WEB_LABELS.items():
        for label in labels:
            if fold_key(label) not in {fold_key(n) for n, _ in rows}:
                rows.append((label, numbers[fold_key(charset)]))
    rows.sort(key=lambda row: fold_key(row[0]))
    keys = [fold_key(n) for n, _ in rows]
    assert keys == sorted(keys) and len(set(keys)) == len(keys), "names out of order"
    telling = {"ISO-8859-1": 4, "latin1": 4, "UTF-8": 106, "UTF-16BE": 1013, "UTF-16LE": 1014,
               "UTF-16": 1015, "windows-1252": 2252, "windows-874": 8000,
               "x-sjis": 17, "x-gbk": 113, "windows-949": 38, "x-mac-cyrillic": 8001, "iso8859-1": 2252}
    for n, v in telling.items():
        assert dict(rows)[n] == v, n
    out = sys.stdout
    out.write("// Generated by tools/gen_charset_aliases.py from the IANA Character Sets\n")
    out.write("// registry of 2021-01-04 and the web's charset labels; do not edit.\n")
    out.write('#include "engine/text/charset.hpp"\n\n')
    out.write("namespace folivex::text::charset {\n\n")
    out.write("const std::array<CharsetAlias, %d> CHARSET_ALIASES = {{\n" % len(rows))
    for n, v in rows:
        out.write('    {"%s", %d},\n' % (n, v))
    out.write("}};\n\n}  // namespace folivex::text::charset\n")


if __name__ == "__main__":
    main()
