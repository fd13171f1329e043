import { describe, expect, test } from 'vitest';
import { DEFAULT_SETTINGS, mergeStoredSettings, withPreviousFolder } from './settings';

describe('mergeStoredSettings', () => {
  test.each([
    ['a byte-order mark', '\uFEFF{"autoLockMinutes":15}', { autoLockMinutes: 15 }],
    ['a mark and line ends around', '\uFEFF\r\n{"autoLock":false}\r\n', { autoLock: false }],
    ['white space only', ' \n\t', {}],
    ['a mark only', '\uFEFF', {}],
    [
      'earlier folders',
      '{"previousBackupPaths":["/old",""]}',
      { previousBackupPaths: ['/old', ''] },
    ],
    ['earlier folders that are not texts', '{"previousBackupPaths":["/old",3]}', {}],
    ['earlier folders as one text', '{"previousBackupPaths":"/old"}', {}],
    ['the list sorted by name', '{"listSort":"name"}', { listSort: 'name' }],
    ['the list sorted by update', '{"listSort":"updated"}', { listSort: 'updated' }],
    ['an order this version does not know', '{"listSort":"title"}', {}],
    ['an order in capitals', '{"listSort":"NAME"}', {}],
    ['an order that is not a text', '{"listSort":1}', {}],
  ])('reads settings behind %s', (_case, text, overlay) => {
    expect(mergeStoredSettings(text)).toEqual({ ...DEFAULT_SETTINGS, ...overlay });
  });

  test.each([
    ['a mark inside the text', '{\uFEFF"autoLock":false}'],
    ['a cut-off object', '\uFEFF{"autoLock":false,'],
    ['an array', '\uFEFF[]'],
    ['a string', '"{}"'],
    ['null', 'null'],
    ['a number', '5'],
  ])('throws on %s, so that the caller knows the settings are unknown', (_case, text) => {
    expect(() => mergeStoredSettings(text)).toThrow();
  });
});

test.each([
  ['the default folder left', [], '', '/new', ['']],
  ['a folder left again', ['/a', '/b'], '/b', '/c', ['/b', '/a']],
  ['back to a folder listed', ['/a', ''], '/b', '/a', ['/b', '']],
  ['the same folder', [], '/a', '/a', []],
])('the folders listed after a change: %s', (_case, previous, left, current, expected) => {
  expect(withPreviousFolder(previous, left, current)).toEqual(expected);
});
