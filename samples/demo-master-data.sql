-- Master data of the demo site: one terminal with five readers.
INSERT INTO VQS1140TRM (TrmNam, TrmMnd, TrmLiz, TrmSta, TrmTas) VALUES ('BDE6251', 1, 1, NULL, 1);

-- Key table 1: clock-in is the terminal's default key (TtaDnc 3).
INSERT INTO VQS112TTA (TtaFcd, TtaAps, TtaNum, TtaMnd, TtaDnc) VALUES
  ('KOM', 0, 1, 1, 3),    -- Kommen
  ('GEH', 1, 1, 1, 0),    -- Gehen
  ('DGA', 2, 1, 1, 0),    -- Dienstgang
  ('PAU', 3, 1, 1, 0),    -- Pause
  ('ARZ', 4, 1, 1, 0);    -- Arztbesuch

INSERT INTO VQS120KID (KidKst, KidNum, KidMnd, KidLiz) VALUES
  ('Verwaltung', 100, 1, 1),
  ('Produktion', 200, 1, 1),
  ('Lager', 300, 1, 1),
  ('Kantine', 400, 1, 1),
  ('Versand', 12, 1, 1);

-- Readers 1 to 5 of the terminal and their cost centres.
INSERT INTO VQS401ZLS (ZlsKst, ZlsTrm, ZlsLes) VALUES
  ('100', 'BDE6251', 1),
  ('200', 'BDE6251', 2),
  ('200', 'BDE6251', 3),
  ('300', 'BDE6251', 4),
  ('400', 'BDE6251', 5);
