ALTER TABLE personas ADD COLUMN target_categories TEXT;
