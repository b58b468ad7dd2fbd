// Types of the workbook writer, for callers written in TypeScript.
export type XlsxCell = string | number | null | { value: string | number; bold?: boolean; fill?: string };
export function makeXlsx(sheets: Array<{ name: string; rows: XlsxCell[][]; widths?: number[] }>): Uint8Array;
