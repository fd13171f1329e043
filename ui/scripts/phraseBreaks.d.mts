export declare function breakPoints(text: string): number[];
export declare function phraseCalls(
  source: string,
): { text: string; written: number[]; due: number[] }[];
export declare function callCount(source: string): number;
export declare function withCurrentBreaks(source: string): string;
