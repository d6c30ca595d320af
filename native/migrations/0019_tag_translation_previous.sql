ALTER TABLE tag_translations ADD COLUMN previous_text TEXT;
ALTER TABLE tag_translations ADD COLUMN previous_source TEXT;
