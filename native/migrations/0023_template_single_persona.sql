ALTER TABLE prompt_templates ADD COLUMN persona_id TEXT;

UPDATE prompt_templates
SET persona_id = json_extract(persona_ids_json, '$[0]')
WHERE json_valid(persona_ids_json)
  AND json_type(persona_ids_json, '$[0]') = 'text';

ALTER TABLE prompt_templates DROP COLUMN persona_ids_json;

CREATE INDEX idx_prompt_templates_persona_id ON prompt_templates(persona_id);
