import { describe, expect, test } from 'vitest';
import {
  csvProblem,
  parseCsv,
  planImport,
  recogniseFormat,
  rowsToEntries,
  type ImportedEntry,
} from './csvImport';

/** What each program writes, cut down to two rows; the expected entries beside it. */
const FORMATS: [string, string, ImportedEntry[]][] = [
  [
    'Google Chrome / Microsoft Edge',
    'name,url,username,password,note\n' +
      'example.jp,https://example.jp/login,taro,p@ss,\n' +
      ',https://www.bank.co.jp/,t.yamada,"a,b",memo\n',
    [
      { title: 'example.jp', account: 'taro', password: 'p@ss' },
      { title: 'www.bank.co.jp', account: 't.yamada', password: 'a,b' },
    ],
  ],
  [
    'Mozilla Firefox',
    '"url","username","password","httpRealm","formActionOrigin","guid","timeCreated","timeLastUsed","timePasswordChanged"\n' +
      '"https://accounts.example.com","hanako","secret",,"https://accounts.example.com","{1}","1","2","3"\n',
    [{ title: 'accounts.example.com', account: 'hanako', password: 'secret' }],
  ],
  [
    'Apple パスワード / iCloud キーチェーン',
    'Title,URL,Username,Password,Notes,OTPAuth\n' +
      'メール (example.com),https://mail.example.com,taro,pw1,,\n',
    [{ title: 'メール (example.com)', account: 'taro', password: 'pw1' }],
  ],
  [
    'Bitwarden',
    'folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n' +
      ',,login,銀行,"複数行の\nメモ",,0,https://bank.example,taro,"say ""hi""",\n',
    [{ title: '銀行', account: 'taro', password: 'say "hi"' }],
  ],
  [
    '1Password',
    'Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\n' +
      'GitHub,https://github.com,octo,gh-pass,,false,false,,\n',
    [{ title: 'GitHub', account: 'octo', password: 'gh-pass' }],
  ],
  [
    'KeePassXC',
    '"Group","Title","Username","Password","URL","Notes","TOTP","Icon","Last Modified","Created"\n' +
      '"Root","社内 VPN","suzuki","p w","vpn.example","","","0","2024-01-01","2024-01-01"\n',
    [{ title: '社内 VPN', account: 'suzuki', password: 'p w' }],
  ],
];

describe('files from other programs', () => {
  test.each(FORMATS)('%s is recognised and read', (name, text, expected) => {
    const [header, ...rows] = parseCsv(text);
    const format = recogniseFormat(header);
    expect(format?.name).toBe(name);
    expect(rowsToEntries(rows, format!.mapping)).toEqual(expected);
  });

  test('a byte-order mark left in front would not hide the header, blank lines are skipped', () => {
    const [header, ...rows] = parseCsv('name,url,username,password\r\n\r\nA,,a,1\r\n\r\n');
    expect(recogniseFormat(header)?.name).toBe('Google Chrome / Microsoft Edge');
    expect(rows).toEqual([['A', '', 'a', '1']]);
  });

  test('an unknown header is left to a mapping by hand', () => {
    const [header, ...rows] = parseCsv('サービス,ID,PW,備考\nA社,a,1,x\n');
    expect(recogniseFormat(header)).toBeNull();
    expect(rowsToEntries(rows, { title: 0, account: 1, password: 2, url: -1 })).toEqual([
      { title: 'A社', account: 'a', password: '1' },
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

describe('adding what is new', () => {
  const existing = [
    { id: '1000', title: 'A', account: 'a', password: '1' },
    { id: '1001', title: 'B', account: 'b', password: '2' },
  ];

  test('exact copies of existing entries and of earlier rows are skipped', () => {
    const plan = planImport(existing, [
      { title: 'A', account: 'a', password: '1' },
      { title: 'A', account: 'a', password: 'changed' },
      { title: 'C', account: 'c', password: '3' },
      { title: 'C', account: 'c', password: '3' },
    ]);
    expect(plan.duplicates).toBe(2);
    expect(plan.toAdd).toEqual([
      { title: 'A', account: 'a', password: 'changed' },
      { title: 'C', account: 'c', password: '3' },
    ]);
  });
});
