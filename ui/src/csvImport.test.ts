import { describe, expect, test } from 'vitest';
import {
  csvProblem,
  parseCsv,
  planImport,
  recogniseFormat,
  planOfMapping,
  rowsToEntries,
  summariseColumns,
  type ImportedEntry,
} from './csvImport';
import type { PasswordItem } from './types';

/** The time of the import, for entries whose file carries none. */
const NOW = 1765432100000;
const STAMPED = { createdAt: String(NOW), updatedAt: String(NOW) };

/** What each program writes, cut down to a few rows; the expected entries beside it. */
const FORMATS: [string, string, ImportedEntry[]][] = [
  [
    'Google Chrome / Microsoft Edge',
    'name,url,username,password,note\n' +
      'example.jp,https://example.jp/login,taro,p@ss,\n' +
      ',https://www.bank.co.jp/,t.yamada,"a,b",memo\n',
    [
      {
        title: 'example.jp',
        account: 'taro',
        password: 'p@ss',
        url: 'https://example.jp/login',
        ...STAMPED,
      },
      {
        title: 'www.bank.co.jp',
        account: 't.yamada',
        password: 'a,b',
        url: 'https://www.bank.co.jp/',
        notes: 'memo',
        ...STAMPED,
      },
    ],
  ],
  [
    'Mozilla Firefox',
    '"url","username","password","httpRealm","formActionOrigin","guid","timeCreated","timeLastUsed","timePasswordChanged"\n' +
      '"https://accounts.example.com","hanako","secret",,"https://accounts.example.com/login","{1}","1700000000000","1700000000002","1700000000003"\n',
    [
      {
        title: 'accounts.example.com',
        account: 'hanako',
        password: 'secret',
        url: 'https://accounts.example.com',
        fields: [
          {
            label: 'formActionOrigin',
            value: 'https://accounts.example.com/login',
            secret: false,
          },
        ],
        createdAt: '1700000000000',
        updatedAt: '1700000000003',
      },
    ],
  ],
  [
    'Apple パスワード / iCloud キーチェーン',
    'Title,URL,Username,Password,Notes,OTPAuth,Tags\n' +
      'メール (example.com),https://mail.example.com,taro,pw1,"予備の\nアドレスあり",otpauth://totp/m?secret=AB,"個人, 連絡,"\n',
    [
      {
        title: 'メール (example.com)',
        account: 'taro',
        password: 'pw1',
        url: 'https://mail.example.com',
        notes: '予備の\nアドレスあり',
        fields: [{ label: 'OTPAuth', value: 'otpauth://totp/m?secret=AB', secret: true }],
        tags: ['個人', '連絡'],
        ...STAMPED,
      },
    ],
  ],
  [
    'Bitwarden',
    'folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n' +
      ',,login,銀行,"複数行の\nメモ",,0,https://bank.example,taro,"say ""hi""",\n' +
      // Custom fields, a seed, a folder (one tag, comma and all), a favourite; the reprompt mark
      // is Bitwarden's own.
      '"金融,保険",1,login,証券,,"取引暗証番号: 4321\nお客さま番号: 12: 34",1,https://sec.example.jp,hanako,pw,JBSWY3DPEHPK3PXP\n' +
      // A secure note: its text, nothing else.
      ',0,note,金庫の番号,"右に 3\n左に 7",,0,,,,\n',
    [
      {
        title: '銀行',
        account: 'taro',
        password: 'say "hi"',
        url: 'https://bank.example',
        notes: '複数行の\nメモ',
        ...STAMPED,
      },
      {
        title: '証券',
        account: 'hanako',
        password: 'pw',
        url: 'https://sec.example.jp',
        fields: [
          { label: '取引暗証番号', value: '4321', secret: true },
          { label: 'お客さま番号', value: '12: 34', secret: true },
          { label: 'login_totp', value: 'JBSWY3DPEHPK3PXP', secret: true },
        ],
        favorite: true,
        tags: ['金融,保険'],
        ...STAMPED,
      },
      { title: '金庫の番号', account: '', password: '', notes: '右に 3\n左に 7', ...STAMPED },
    ],
  ],
  [
    '1Password',
    'Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\n' +
      'GitHub,https://github.com,octo,gh-pass,otpauth://totp/gh?secret=XY,true,false,"仕事, 開発 ,仕事",2FA あり\n' +
      'Slack,,octo,sl-pass,,false,false,,\n',
    [
      {
        title: 'GitHub',
        account: 'octo',
        password: 'gh-pass',
        url: 'https://github.com',
        notes: '2FA あり',
        fields: [{ label: 'OTPAuth', value: 'otpauth://totp/gh?secret=XY', secret: true }],
        favorite: true,
        tags: ['仕事', '開発'],
        ...STAMPED,
      },
      { title: 'Slack', account: 'octo', password: 'sl-pass', ...STAMPED },
    ],
  ],
  [
    'KeePassXC',
    '"Group","Title","Username","Password","URL","Notes","TOTP","Icon","Last Modified","Created"\n' +
      // The root group holds everything, so says nothing; a subgroup's path is one tag.
      '"Root","社内 VPN","suzuki","p w","vpn.example","","","0","2024-01-02T00:00:00Z","2024-01-01T00:00:00Z"\n' +
      '"Root/銀行","ネット銀行","taro","pw","https://bank.example","窓口は平日のみ","otpauth://totp/b?secret=QQ","3","not a date",""\n' +
      '"Root/銀行/ネット","証券口座","jiro","pw2","","","","0","",""\n',
    [
      {
        title: '社内 VPN',
        account: 'suzuki',
        password: 'p w',
        url: 'vpn.example',
        createdAt: String(Date.UTC(2024, 0, 1)),
        updatedAt: String(Date.UTC(2024, 0, 2)),
      },
      {
        title: 'ネット銀行',
        account: 'taro',
        password: 'pw',
        url: 'https://bank.example',
        notes: '窓口は平日のみ',
        fields: [
          { label: 'TOTP', value: 'otpauth://totp/b?secret=QQ', secret: true },
          { label: 'Last Modified', value: 'not a date', secret: false },
        ],
        tags: ['銀行'],
        ...STAMPED,
      },
      { title: '証券口座', account: 'jiro', password: 'pw2', tags: ['銀行/ネット'], ...STAMPED },
    ],
  ],
];

describe('files from other programs', () => {
  test.each(FORMATS)('%s is recognised and read, every value kept', (name, text, expected) => {
    const [header, ...rows] = parseCsv(text);
    const format = recogniseFormat(header);
    expect(format?.name).toBe(name);
    expect(rowsToEntries(rows, format!, NOW)).toStrictEqual(expected);
  });

  test("Bitwarden's preview says where each column goes", () => {
    const [header, ...rows] = parseCsv(FORMATS[3][1]);
    expect(summariseColumns(recogniseFormat(header)!, rows)).toEqual([
      { name: 'folder', text: 'タグ' },
      { name: 'favorite', text: 'お気に入り' },
      { name: 'type', text: '取り込みません（項目の種類）' },
      { name: 'name', text: 'タイトル' },
      { name: 'notes', text: 'メモ' },
      { name: 'fields', text: '追加の項目（秘密）、1行に1項目' },
      { name: 'reprompt', text: '取り込みません（マスターパスワード再入力の設定）' },
      { name: 'login_uri', text: 'URL' },
      { name: 'login_username', text: 'アカウント' },
      { name: 'login_password', text: 'パスワード' },
      { name: 'login_totp', text: '追加の項目（秘密）「login_totp」' },
    ]);
  });

  test('a byte-order mark left in front would not hide the header, blank lines are skipped', () => {
    const [header, ...rows] = parseCsv('name,url,username,password\r\n\r\nA,,a,1\r\n\r\n');
    expect(recogniseFormat(header)?.name).toBe('Google Chrome / Microsoft Edge');
    expect(rows).toEqual([['A', '', 'a', '1']]);
  });

  test('an unknown header is left to a mapping by hand; unmapped columns become fields', () => {
    const [header, ...rows] = parseCsv(
      'サービス,ID,PW,備考,サイト,,会員番号\nA社,a,1,x,a.example,y,\n',
    );
    expect(recogniseFormat(header)).toBeNull();
    const plan = planOfMapping(header, { title: 0, account: 1, password: 2, url: 4, notes: 3 });
    expect(rowsToEntries(rows, plan, NOW)).toStrictEqual([
      {
        title: 'A社',
        account: 'a',
        password: '1',
        url: 'a.example',
        notes: 'x',
        fields: [{ label: '6列目', value: 'y', secret: false }],
        ...STAMPED,
      },
    ]);
    expect(summariseColumns(plan, rows).map(({ name, text }) => `${name}→${text}`)).toEqual([
      'サービス→タイトル',
      'ID→アカウント',
      'PW→パスワード',
      '備考→メモ',
      'サイト→URL',
      '6列目→追加の項目「6列目」',
      '会員番号→取り込みません（空の列）',
    ]);
  });

  test('an unclosed quote is reported with its line; quotes inside a bare field are text', () => {
    expect(csvProblem('name,password\n"broken,1\nnext,2\n')).toBe(
      '2行目の引用符（"）が閉じられていません',
    );
    expect(csvProblem('name,password\n"fine, ""really""",1\n"two\nlines",2')).toBeNull();
    expect(csvProblem('name,password\r\n5" disk,x"y\r\n')).toBeNull();
  });
});

describe('our own export read back', () => {
  // Byte for byte what the back end writes (its reader drops the byte-order mark): Chrome's
  // columns, then ours in the order of the members.
  const EXPORTED =
    'name,url,username,password,note,kuredora:fields,kuredora:createdAt,kuredora:updatedAt,' +
    'kuredora:reading,kuredora:favorite,kuredora:tags\r\n' +
    '銀行 🏦,https://bank.example.jp/,taro,"p,w""1","支店: 本店\n""普通"" 🐱",' +
    '"[{""label"":""取引暗証番号"",""value"":""1234"",""secret"":true},' +
    '{""label"":""お客さま番号 🔢"",""value"":""9,8"",""secret"":false}]",' +
    '1700000000000,1765432100000,ぎんこう,true,"[""銀行"",""給与,振込""]"\r\n' +
    'メール,https://mail.example.jp,a@example.jp,pw2,,,,1765432100001,,,\r\n' +
    '古いエントリー,,hanako,pw3,,,,,,,\r\n';
  const HELD: PasswordItem[] = [
    {
      id: '1',
      title: '銀行 🏦',
      account: 'taro',
      password: 'p,w"1',
      url: 'https://bank.example.jp/',
      notes: '支店: 本店\n"普通" 🐱',
      fields: [
        { label: '取引暗証番号', value: '1234', secret: true },
        { label: 'お客さま番号 🔢', value: '9,8', secret: false },
      ],
      createdAt: '1700000000000',
      updatedAt: '1765432100000',
      reading: 'ぎんこう',
      favorite: true,
      tags: ['銀行', '給与,振込'],
    },
    // Edited since the times began: updated, but its creation was never recorded.
    {
      id: '2',
      title: 'メール',
      account: 'a@example.jp',
      password: 'pw2',
      url: 'https://mail.example.jp',
      updatedAt: '1765432100001',
    },
    // From a vault older than the times.
    { id: '3', title: '古いエントリー', account: 'hanako', password: 'pw3' },
  ];

  test('gives the same entries, every member and its absence', () => {
    const [header, ...rows] = parseCsv(EXPORTED);
    const format = recogniseFormat(header);
    expect(format?.name).toBe('匣蔵 (Kozokura)');
    const entries = rowsToEntries(rows, format!, NOW);
    // The ids are new on an import; with the old ones back, the entries are the same, members
    // in the order the back end stores them.
    const withOldIds = entries.map((entry, index) => ({ id: HELD[index]!.id, ...entry }));
    expect(withOldIds).toStrictEqual(HELD);
    expect(withOldIds.map((entry) => Object.keys(entry))).toEqual(
      HELD.map((entry) => Object.keys(entry)),
    );
    expect(planImport(HELD, entries)).toEqual({ toAdd: [], duplicates: 3 });
  });

  // The back end's export writes these cells (its test holds the same table): an apostrophe
  // before what a spreadsheet would run, one more before apostrophes followed by such a
  // character. Read back, every cell is the value it was.
  const MARKED: [string, string][] = [
    ['=1+1', "'=1+1"],
    ['+81 90', "'+81 90"],
    ['-5', "'-5"],
    ['@home', "'@home"],
    ['\tindented', "'\tindented"],
    ['\rline', `"'\rline"`],
    ['=a,"b"', `"'=a,""b"""`],
    ["'=SUM(1)", "''=SUM(1)"],
    ["''-x", "'''-x"],
    ["'quoted", "'quoted"],
    ["'", "'"],
    ['a=b', 'a=b'],
    [' =x', ' =x'],
  ];

  test.each(MARKED)('%j comes back from the cell the export wrote for it', (value, written) => {
    const [header, ...rows] = parseCsv(
      'name,url,username,password,note,kuredora:reading\r\n' +
        `${written},,a,${written},${written},${written}\r\n`,
    );
    expect(rowsToEntries(rows, recogniseFormat(header)!, NOW)).toStrictEqual([
      { title: value, account: 'a', password: value, notes: value, reading: value },
    ]);
  });

  test("another program's file keeps its apostrophes: they are that program's values", () => {
    const [header, ...rows] = parseCsv("name,url,username,password\r\n'=A,,'-b,'@c\r\n");
    expect(rowsToEntries(rows, recogniseFormat(header)!, NOW)).toStrictEqual([
      { title: "'=A", account: "'-b", password: "'@c", ...STAMPED },
    ]);
  });

  test('a damaged column of ours is kept as text; one a later version wrote, as a field', () => {
    const [header, ...rows] = parseCsv(
      'name,url,username,password,note,kuredora:fields,kuredora:updatedAt,kuredora:icon,' +
        'kuredora:tags\n' +
        'A,,a,1,,"[{""label"":""x"",""value"":1},{""label"":""ok"",""value"":""v""}]",soon,"[""仕事""]",' +
        '"["" 仕事 "",1,"""",""仕事"",""銀行""]"\n' +
        'B,,b,2,,not json,,,"{""a"":1}"\n',
    );
    expect(rowsToEntries(rows, recogniseFormat(header)!, NOW)).toStrictEqual([
      {
        title: 'A',
        account: 'a',
        password: '1',
        fields: [
          { label: 'ok', value: 'v', secret: true },
          { label: 'kuredora:updatedAt', value: 'soon', secret: false },
          { label: 'kuredora:icon', value: '["仕事"]', secret: false },
        ],
        tags: ['仕事', '銀行'],
      },
      {
        title: 'B',
        account: 'b',
        password: '2',
        fields: [
          { label: 'kuredora:fields', value: 'not json', secret: false },
          { label: 'kuredora:tags', value: '{"a":1}', secret: false },
        ],
      },
    ]);
  });
});

describe('texts no program can store', () => {
  test('a lone surrogate spelt in a cell of ours becomes U+FFFD, and its row is named', () => {
    const [header, ...rows] = parseCsv(
      'name,url,username,password,note,kuredora:fields,kuredora:tags\n' +
        'A,,a,1,,"[{""label"":""PIN"",""value"":""12\\ud83d""}]",\n' +
        'B,,b,2,,,"[""\\udc00銀行"",""\\ud83d\\ude00""]"\n' +
        'C,,c,3,,"[{""label"":""ok"",""value"":""\\ud83d\\ude00""}]",\n',
    );
    const mended: number[] = [];
    const entries = rowsToEntries(rows, recogniseFormat(header)!, NOW, (row) => mended.push(row));
    expect(entries.map(({ fields, tags }) => ({ fields, tags }))).toStrictEqual([
      { fields: [{ label: 'PIN', value: '12\uFFFD', secret: true }], tags: undefined },
      { fields: undefined, tags: ['\uFFFD銀行', '😀'] },
      { fields: [{ label: 'ok', value: '😀', secret: true }], tags: undefined },
    ]);
    expect(mended).toEqual([0, 1]);
    // What the page sends is text the back end takes.
    expect(JSON.stringify(entries)).not.toMatch(/\\ud[89a-f]/i);
  });
});

describe('adding what is new', () => {
  const existing: PasswordItem[] = [
    { id: '1000', title: 'A', account: 'a', password: '1' },
    {
      id: '1001',
      title: 'B',
      account: 'b',
      password: '2',
      url: 'https://b.example',
      notes: 'n',
      fields: [{ label: 'PIN', value: '9', secret: true }],
      updatedAt: '5',
    },
  ];
  const b = existing[1];

  test('exact copies of existing entries and of earlier rows are skipped, judged on all but times', () => {
    const fresh = { createdAt: '7', updatedAt: '7' };
    const differing: ImportedEntry[] = [
      { title: 'A', account: 'a', password: 'changed' },
      { ...b, url: 'https://other.example' },
      { ...b, notes: 'other' },
      { ...b, fields: [{ label: 'PIN', value: '8', secret: true }] },
      { ...b, fields: [{ label: 'PIN', value: '9', secret: false }] },
      { ...b, fields: [] },
      { title: 'C', account: 'c', password: '3' },
    ];
    const plan = planImport(existing, [
      { title: 'A', account: 'a', password: '1', ...fresh },
      { ...b, ...fresh },
      // How the user finds an entry is no part of what it is.
      { ...b, favorite: true, tags: ['仕事'] },
      ...differing,
      { title: 'C', account: 'c', password: '3', url: '' },
    ]);
    expect(plan.duplicates).toBe(4);
    expect(plan.toAdd).toEqual(differing);
  });
});
