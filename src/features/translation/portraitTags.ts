// Common portrait tags with ready translations, so they show translated
// without a model. Only Korean has entries; Japanese has an empty table.

const KO: Readonly<Record<string, string>> = {
  "round face": "둥근 얼굴",
  "oval face": "계란형 얼굴",
  "square jaw": "각진 턱",
  "smooth skin": "매끈한 피부",
  "fair skin": "흰 피부",
  "tan skin": "태닝한 피부",
  "straight dark hair": "검은 생머리",
  "long hair": "긴 머리",
  "short hair": "짧은 머리",
  "curly hair": "곱슬머리",
  "wavy hair": "웨이브 머리",
  "blonde hair": "금발",
  "black hair": "검은 머리",
  "brown eyes": "갈색 눈",
  "blue eyes": "파란 눈",
  "green eyes": "초록 눈",
  "almond eyes": "아몬드형 눈",
  "natural almond eyes": "자연스러운 아몬드형 눈",
  "20s korean male": "20대 한국인 남성",
  "20s korean female": "20대 한국인 여성",
  freckles: "주근깨",
  dimples: "보조개",
  outdoor: "야외",
  indoor: "실내",
  "studio background": "스튜디오 배경",
  "blurred background": "흐린 배경",
  "urban street": "도시 거리",
  nature: "자연",
  beach: "해변",
  forest: "숲",
  "cafe interior": "카페 내부",
  "plain white background": "단색 흰 배경",
  standing: "서 있는 자세",
  sitting: "앉은 자세",
  "looking at camera": "카메라 응시",
  "side profile": "옆모습",
  "three-quarter view": "측면 45도 각도",
  "arms crossed": "팔짱 낀 자세",
  "hand on chin": "턱을 괸 손",
  walking: "걷는 모습",
  smiling: "미소 짓는 얼굴",
  "neutral expression": "무표정",
  laughing: "웃는 얼굴",
  "serious expression": "진지한 표정",
  surprised: "놀란 표정",
  "gentle smile": "부드러운 미소",
  "casual wear": "캐주얼 복장",
  "formal suit": "정장",
  "white shirt": "흰 셔츠",
  "denim jacket": "데님 재킷",
  dress: "원피스",
  hoodie: "후드티",
  sweater: "스웨터",
  "soft lighting": "부드러운 조명",
  "natural light": "자연광",
  backlighting: "역광",
  "warm tone": "따뜻한 색감",
  "studio lighting": "스튜디오 조명",
  "golden hour": "골든아워",
  "dramatic shadows": "강한 명암",
};

const TABLES: Readonly<Record<string, Readonly<Record<string, string>>>> = { ko: KO, ja: {} };

/** The built-in translation of a tag, or null. */
export function lookupStaticTranslation(tag: string, language: string): string | null {
  const table = TABLES[language];
  if (!table) return null;
  const key = tag.trim().toLowerCase();
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key]! : null;
}

export const PORTRAIT_TAG_COUNT = Object.keys(KO).length;
