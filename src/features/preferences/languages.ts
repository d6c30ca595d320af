// Target languages of tag translation. The analysis and translation services
// read the stored language through these helpers, so an unknown or missing code
// always falls back to the same default.

export interface TranslationLanguage {
  readonly code: string;
  /** The language's English name (also what the translation prompt names). */
  readonly english: string;
  /** The language's name in itself. */
  readonly native: string;
}

export const TRANSLATION_LANGUAGES: readonly TranslationLanguage[] = Object.freeze([
  { code: "af", english: "Afrikaans", native: "Afrikaans" },
  { code: "am", english: "Amharic", native: "አማርኛ" },
  { code: "ar", english: "Arabic", native: "العربية" },
  { code: "as", english: "Assamese", native: "অসমীয়া" },
  { code: "az", english: "Azerbaijani", native: "azərbaycan dili" },
  { code: "be", english: "Belarusian", native: "беларуская мова" },
  { code: "bg", english: "Bulgarian", native: "български" },
  { code: "bn", english: "Bengali", native: "বাংলা" },
  { code: "bo", english: "Tibetan", native: "བོད་ཡིག" },
  { code: "br", english: "Breton", native: "brezhoneg" },
  { code: "bs", english: "Bosnian", native: "bosanski" },
  { code: "ca", english: "Catalan", native: "català" },
  { code: "co", english: "Corsican", native: "corsu" },
  { code: "cs", english: "Czech", native: "čeština" },
  { code: "cy", english: "Welsh", native: "Cymraeg" },
  { code: "da", english: "Danish", native: "dansk" },
  { code: "de", english: "German", native: "Deutsch" },
  { code: "dv", english: "Divehi", native: "ދިވެހި" },
  { code: "el", english: "Greek", native: "Ελληνικά" },
  { code: "en", english: "English", native: "English" },
  { code: "eo", english: "Esperanto", native: "Esperanto" },
  { code: "es", english: "Spanish", native: "Español" },
  { code: "et", english: "Estonian", native: "eesti" },
  { code: "eu", english: "Basque", native: "euskara" },
  { code: "fa", english: "Persian", native: "فارسی" },
  { code: "fi", english: "Finnish", native: "suomi" },
  { code: "fo", english: "Faroese", native: "føroyskt" },
  { code: "fr", english: "French", native: "français" },
  { code: "fy", english: "Western Frisian", native: "Frysk" },
  { code: "ga", english: "Irish", native: "Gaeilge" },
  { code: "gd", english: "Scottish Gaelic", native: "Gàidhlig" },
  { code: "gl", english: "Galician", native: "galego" },
  { code: "gu", english: "Gujarati", native: "ગુજરાતી" },
  { code: "ha", english: "Hausa", native: "Hausa" },
  { code: "he", english: "Hebrew", native: "עברית" },
  { code: "hi", english: "Hindi", native: "हिन्दी" },
  { code: "hr", english: "Croatian", native: "hrvatski" },
  { code: "ht", english: "Haitian Creole", native: "Kreyòl ayisyen" },
  { code: "hu", english: "Hungarian", native: "magyar" },
  { code: "hy", english: "Armenian", native: "հայերեն" },
  { code: "id", english: "Indonesian", native: "Bahasa Indonesia" },
  { code: "ig", english: "Igbo", native: "Igbo" },
  { code: "is", english: "Icelandic", native: "íslenska" },
  { code: "it", english: "Italian", native: "italiano" },
  { code: "ja", english: "Japanese", native: "日本語" },
  { code: "jv", english: "Javanese", native: "Basa Jawa" },
  { code: "ka", english: "Georgian", native: "ქართული" },
  { code: "kk", english: "Kazakh", native: "қазақ тілі" },
  { code: "km", english: "Khmer", native: "ខ្មែរ" },
  { code: "kn", english: "Kannada", native: "ಕನ್ನಡ" },
  { code: "ko", english: "Korean", native: "한국어" },
  { code: "ku", english: "Kurdish", native: "Kurdî" },
  { code: "ky", english: "Kyrgyz", native: "кыргызча" },
  { code: "la", english: "Latin", native: "Latina" },
  { code: "lb", english: "Luxembourgish", native: "Lëtzebuergesch" },
  { code: "ln", english: "Lingala", native: "lingála" },
  { code: "lo", english: "Lao", native: "ລາວ" },
  { code: "lt", english: "Lithuanian", native: "lietuvių" },
  { code: "lv", english: "Latvian", native: "latviešu" },
  { code: "mg", english: "Malagasy", native: "Malagasy" },
  { code: "mi", english: "Maori", native: "te reo Māori" },
  { code: "mk", english: "Macedonian", native: "македонски" },
  { code: "ml", english: "Malayalam", native: "മലയാളം" },
  { code: "mn", english: "Mongolian", native: "монгол" },
  { code: "mr", english: "Marathi", native: "मराठी" },
  { code: "ms", english: "Malay", native: "Bahasa Melayu" },
  { code: "mt", english: "Maltese", native: "Malti" },
  { code: "my", english: "Burmese", native: "မြန်မာဘာသာ" },
  { code: "ne", english: "Nepali", native: "नेपाली" },
  { code: "nl", english: "Dutch", native: "Nederlands" },
  { code: "no", english: "Norwegian", native: "norsk" },
  { code: "ny", english: "Chichewa", native: "Chichewa" },
  { code: "oc", english: "Occitan", native: "occitan" },
  { code: "or", english: "Odia", native: "ଓଡ଼ିଆ" },
  { code: "pa", english: "Punjabi", native: "ਪੰਜਾਬੀ" },
  { code: "pl", english: "Polish", native: "polski" },
  { code: "ps", english: "Pashto", native: "پښتو" },
  { code: "pt", english: "Portuguese", native: "Português" },
  { code: "ro", english: "Romanian", native: "română" },
  { code: "ru", english: "Russian", native: "русский" },
  { code: "rw", english: "Kinyarwanda", native: "Ikinyarwanda" },
  { code: "sa", english: "Sanskrit", native: "संस्कृतम्" },
  { code: "sd", english: "Sindhi", native: "سنڌي" },
  { code: "si", english: "Sinhala", native: "සිංහල" },
  { code: "sk", english: "Slovak", native: "slovenčina" },
  { code: "sl", english: "Slovenian", native: "slovenščina" },
  { code: "sm", english: "Samoan", native: "Gagana Samoa" },
  { code: "sn", english: "Shona", native: "chiShona" },
  { code: "so", english: "Somali", native: "Soomaali" },
  { code: "sq", english: "Albanian", native: "shqip" },
  { code: "sr", english: "Serbian", native: "српски" },
  { code: "st", english: "Southern Sotho", native: "Sesotho" },
  { code: "su", english: "Sundanese", native: "Basa Sunda" },
  { code: "sv", english: "Swedish", native: "svenska" },
  { code: "sw", english: "Swahili", native: "Kiswahili" },
  { code: "ta", english: "Tamil", native: "தமிழ்" },
  { code: "te", english: "Telugu", native: "తెలుగు" },
  { code: "tg", english: "Tajik", native: "тоҷикӣ" },
  { code: "th", english: "Thai", native: "ไทย" },
  { code: "ti", english: "Tigrinya", native: "ትግርኛ" },
  { code: "tk", english: "Turkmen", native: "Türkmençe" },
  { code: "tl", english: "Tagalog", native: "Tagalog" },
  { code: "tr", english: "Turkish", native: "Türkçe" },
  { code: "tt", english: "Tatar", native: "татар теле" },
  { code: "ug", english: "Uyghur", native: "ئۇيغۇرچە" },
  { code: "uk", english: "Ukrainian", native: "українська" },
  { code: "ur", english: "Urdu", native: "اردو" },
  { code: "uz", english: "Uzbek", native: "oʻzbek" },
  { code: "vi", english: "Vietnamese", native: "Tiếng Việt" },
  { code: "wo", english: "Wolof", native: "Wolof" },
  { code: "xh", english: "Xhosa", native: "isiXhosa" },
  { code: "yi", english: "Yiddish", native: "ייִדיש" },
  { code: "yo", english: "Yoruba", native: "Yorùbá" },
  { code: "zh-CN", english: "Simplified Chinese", native: "简体中文" },
  { code: "zh-TW", english: "Traditional Chinese", native: "繁體中文" },
  { code: "zu", english: "Zulu", native: "isiZulu" },
]);

/** The languages offered first in the target-language select. */
export const QUICK_TRANSLATION_LANGUAGES: readonly string[] = Object.freeze([
  "ko",
  "en",
  "ja",
  "zh-CN",
  "zh-TW",
  "es",
  "pt",
]);

export const DEFAULT_TRANSLATION_LANGUAGE = "ko";

const byCode = new Map(TRANSLATION_LANGUAGES.map((language) => [language.code, language]));

/** The language with exactly this code, or undefined. */
export function findTranslationLanguage(
  code: string | null | undefined,
): TranslationLanguage | undefined {
  return typeof code === "string" ? byCode.get(code) : undefined;
}

/** The stored code when it is a known language, else the default. */
export function normalizeTranslationLanguage(code: string | null | undefined): string {
  return findTranslationLanguage(code)?.code ?? DEFAULT_TRANSLATION_LANGUAGE;
}

/** English name of the (normalised) language code. */
export function translationLanguageEnglishName(code: string | null | undefined): string {
  return byCode.get(normalizeTranslationLanguage(code))!.english;
}

const englishCollator = new Intl.Collator("en");

/** The languages ordered by English name, as the picker lists them. */
export const TRANSLATION_LANGUAGES_BY_ENGLISH_NAME: readonly TranslationLanguage[] =
  Object.freeze([...TRANSLATION_LANGUAGES].sort((a, b) => englishCollator.compare(a.english, b.english)));
