// One entry of a text table: an English text and usually a Slovak one,
// each either one string or its plural forms, with placeholders written
// "{name}". The room's texts and the shared table both are made of these.

export interface PluralForms {
  one?: string;
  few?: string;
  other: string;
}

export type Text = string | PluralForms;

export interface Entry {
  en: Text;
  sk?: Text;
}
