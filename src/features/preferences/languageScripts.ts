// Which scripts a translation language may not be written in. A model asked
// for Korean can answer in kana or Chinese characters; such an answer is
// dropped, whether it comes from a translation or from an image analysis.

type ScriptClass = "hangul" | "kana" | "cjk";

const SCRIPT_RANGES: Record<ScriptClass, readonly [number, number][]> = {
  hangul: [
    [0x1100, 0x11ff],
    [0x3130, 0x318f],
    [0xac00, 0xd7af],
  ],
  kana: [
    [0x3040, 0x30ff],
    [0x31f0, 0x31ff],
    [0xff66, 0xff9f],
  ],
  cjk: [
    [0x3400, 0x4dbf],
    [0x4e00, 0x9fff],
    [0xf900, 0xfaff],
  ],
};

function forbiddenScripts(languageCode: string): ScriptClass[] {
  switch (languageCode) {
    case "ko":
      return ["kana", "cjk"];
    case "ja":
      return ["hangul"];
    case "zh-CN":
    case "zh-TW":
      return ["hangul", "kana"];
    default:
      return ["hangul", "kana", "cjk"];
  }
}

/** Whether a translation is written in a script its language can use (the back end's purge applies the same rule). */
export function isValidTranslationScript(text: string, languageCode: string): boolean {
  const trimmed = text.trim();
  if (trimmed === "") return false;
  const ranges = forbiddenScripts(languageCode).flatMap((script) => SCRIPT_RANGES[script]);
  for (const char of trimmed) {
    const code = char.codePointAt(0)!;
    if (ranges.some(([low, high]) => code >= low && code <= high)) return false;
  }
  return true;
}
