import { describe, expect, test } from 'vitest';
import { DEFAULT_SETTINGS, mergeStoredSettings } from './settings';

describe('mergeStoredSettings', () => {
  test.each([
    ['a byte-order mark', '\uFEFF{"autoLockMinutes":15}', { autoLockMinutes: 15 }],
    ['a mark and line ends around', '\uFEFF\r\n{"autoLock":false}\r\n', { autoLock: false }],
    ['white space only', ' \n\t', {}],
    ['a mark only', '\uFEFF', {}],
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
