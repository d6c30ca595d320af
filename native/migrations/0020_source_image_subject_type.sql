ALTER TABLE source_images ADD COLUMN subject_type TEXT;
ALTER TABLE source_images ADD COLUMN subject_type_source TEXT;

-- Metadata that is not valid JSON is left alone: json_extract would abort the
-- whole upgrade on it.
UPDATE source_images
SET subject_type = json_extract(metadata, '$.subjectType'),
    subject_type_source = 'model'
WHERE metadata IS NOT NULL
  AND json_valid(metadata)
  AND json_extract(metadata, '$.subjectType') IS NOT NULL;

-- The subject type leaves the metadata; its other keys stay.
UPDATE source_images
SET metadata = CASE WHEN json_remove(metadata, '$.subjectType') = '{}' THEN NULL
                    ELSE json_remove(metadata, '$.subjectType') END
WHERE subject_type IS NOT NULL;
