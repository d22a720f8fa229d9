-- The queue database "dorvani": every kiosk's visits and health meet here. The database administrator
-- runs this file once (and again after each upgrade; it changes nothing that is already there):
--     sudo mariadb dorvani < /usr/share/turnero/visitas.sql
--
-- WHO MAY DO WHAT (the rule every table here follows)
-- Each kiosk has its own account, named after the kiosk (TURNERO_KIOSCO), made by the administrator, and
-- bound to the kiosk's site (TURNERO_LOCAL on the kiosk; "Zorodu" when not given):
--     CALL turnero_alta_kiosco('caja-1', 'una clave larga');                  -- site "Zorodu"
--     CALL turnero_alta_kiosco_local('caja-2', 'otra clave larga', 'Centro'); -- site "Centro"
-- Its visits' view accepts only rows of that site. Calling turnero_alta_kiosco_local again with another
-- site moves the account to it; turnero_alta_kiosco keeps the site the account has.
-- A kiosk account holds no privilege on any table. It gets, for each table a kiosk writes, a view of
-- its own that shows only its rows (WHERE kiosco = 'its name', WITH CHECK OPTION), made by
-- turnero_alta_kiosco with the administrator's rights, and only the privileges it needs on that view.
-- The server decides which views an account may touch from the account it logged in with, not from a
-- name the client sends or a function (inside a view or procedure CURRENT_USER() is its definer, and
-- USER() is only what the client claimed): a kiosk cannot write, change or delete another kiosk's rows,
-- nor its resume point, whatever it sends. A view's name is the table's followed by "_" and the MD5 of
-- the kiosk's name in hex (turnero-envio computes the same name).
--     visitas_<md5>  INSERT                  (never UPDATE or DELETE: a visit once sent stays)
--     envios_<md5>   SELECT, UPDATE          (its resume point; the row is made here, never by it)
--     kioscos_<md5>  SELECT, INSERT, UPDATE  (its one health row)
--     fallas_<md5>   INSERT                  (its failure history)
-- No SELECT on the visits and failures: a read of a range with a lock (SELECT ... FOR UPDATE, or any read
-- in a SERIALIZABLE transaction) locks the gap before the range's first row too, where the kiosk before it
-- in the key's order appends its rows; held open, it would keep that kiosk from sending. What the sender
-- must read there (its last visit, its last failure line) comes from the procedures below, which read
-- one row from the end of the kiosk's own range. The resume point and the health row are read by their
-- whole key: a lock there covers that one row.
-- A later table a kiosk writes gets its view and privileges in turnero_vistas_kiosco the same way; a table
-- the server keeps by itself (the visits' summary and its marks) gets no privilege for kiosks at all.
-- Procedures open to every kiosk account, each of which a kiosk account may call only with its own name
-- (the account it logged in with):
--     turnero_resumir        EXECUTE  (folds a kiosk's newest rows into the summary, in a transaction of
--                                      its own: it only ever counts rows that are there, each once)
--     turnero_ultima_visita  EXECUTE  (the kiosk's last visit: its line, offset and fields)
--     turnero_ultima_falla   EXECUTE  (the number of the kiosk's last failure line, 0 without any)
-- The owner reads everything and writes nothing:
--     CALL turnero_alta_dueno('dueno', 'otra clave larga');   -- SELECT on dorvani, for turnero-informe --base
-- Calling either procedure again with the same name changes the password. Neither accepts the name of an
-- account it did not make (root, tarvinel, ...). Keep the server free of anonymous accounts (''@host):
-- with one, a client that claims a kiosk's name may be logged in as the anonymous account instead.
--
-- Names are compared byte for byte (VARBINARY), as the report does with the files, so "Zorodu" and
-- "Zorodu " stay two sites.

-- One row per well-formed line of a kiosk's "datos.txt". (kiosco, linea) is the row's identity: the
-- line's number in that kiosk's log, counting every line, good or bad, from 1; the primary key refuses
-- a second copy of any line, whatever happens to the sender. `posicion` is the line's first byte in
-- the log.
CREATE TABLE IF NOT EXISTS visitas (
    kiosco    VARBINARY(64)   NOT NULL,
    linea     BIGINT UNSIGNED NOT NULL,
    posicion  BIGINT UNSIGNED NOT NULL,
    numero    SMALLINT        NOT NULL,
    fecha     DATE            NOT NULL,
    hora      TIME            NOT NULL,
    respuesta ENUM('Local', 'Facebook', 'Instagram', 'Internet', 'Radio', 'Recomendacion') NOT NULL,
    local     VARBINARY(40)   NOT NULL,
    -- The hour alone, kept by the server, so that the report's count follows its index in order.
    hora_del_dia TINYINT AS (HOUR(hora)) PERSISTENT,
    PRIMARY KEY (kiosco, linea),
    -- The report counts by date, site, hour and answer: this index alone answers it, in its order,
    -- without a temporary table.
    KEY informe (fecha, local, hora_del_dia, respuesta)
) ENGINE = InnoDB DEFAULT CHARSET = ascii;

-- How far each kiosk's log has been sent: lines 1..linea (good or bad), bytes [0, posicion), and the
-- SHA-256 of those bytes, so that a log replaced by another (even one that matches at the last line)
-- is caught. `archivo` is what the log looked like when that was checked (device, inode, size and
-- times): while it stays the same the sender need not read the log again. Written by the sender in the
-- same transaction as the rows; its row is locked while a batch goes in, so two senders of one kiosk
-- take turns.
CREATE TABLE IF NOT EXISTS envios (
    kiosco   VARBINARY(64)   NOT NULL PRIMARY KEY,
    linea    BIGINT UNSIGNED NOT NULL DEFAULT 0,
    posicion BIGINT UNSIGNED NOT NULL DEFAULT 0,
    resumen  BINARY(32)      NULL,
    archivo  VARBINARY(128)  NULL
) ENGINE = InnoDB DEFAULT CHARSET = ascii;

-- The accounts the two procedures below made, so that they never touch any other.
-- `local` is a kiosk's site: the only site label its account may write in its visits.
CREATE TABLE IF NOT EXISTS cuentas (
    usuario VARBINARY(80) NOT NULL PRIMARY KEY,
    tipo    ENUM('kiosco', 'dueno') NOT NULL,
    local   VARBINARY(40) NULL
) ENGINE = InnoDB DEFAULT CHARSET = ascii;
ALTER TABLE cuentas ADD COLUMN IF NOT EXISTS local VARBINARY(40) NULL;

-- Each kiosk's health, as its estado.txt last said (one row per kiosk, replaced on every send), and
-- its last failure from fallas.txt.
CREATE TABLE IF NOT EXISTS kioscos (
    kiosco             VARBINARY(64)  NOT NULL PRIMARY KEY,
    visto              DATETIME       NOT NULL, -- UTC: server time of the send minus the heartbeat's age
    inicio             DATETIME       NULL,     -- UTC
    ultimo_ticket      DATETIME       NULL,     -- UTC
    impresora          VARBINARY(128) NULL,
    estado_impresora   VARBINARY(255) NULL,
    impresora_detenida BOOLEAN        NOT NULL DEFAULT 0,
    papel              ENUM('ok','poco','sin','desconocido') NOT NULL DEFAULT 'desconocido',
    falla_numero       INT            NULL,
    falla_texto        VARBINARY(512) NULL,
    falla_hora         DATETIME       NULL,     -- UTC
    version            VARBINARY(32)  NULL,
    -- The kiosk's clock less the server's, in seconds, at its last send: a kiosk with a wrong clock dates
    -- every visit wrongly.
    reloj_desfase      INT            NULL
) ENGINE = InnoDB DEFAULT CHARSET = ascii;
ALTER TABLE kioscos ADD COLUMN IF NOT EXISTS reloj_desfase INT NULL;

-- Every failure a kiosk showed, one row per line of its fallas.txt, each line once.
CREATE TABLE IF NOT EXISTS fallas (
    kiosco  VARBINARY(64)   NOT NULL,
    linea   BIGINT UNSIGNED NOT NULL,   -- line number in that kiosk's fallas.txt, from 1
    hora    DATETIME        NOT NULL,   -- UTC
    numero  INT             NOT NULL,
    texto   VARBINARY(512)  NOT NULL,
    recibida DATETIME       NULL,       -- UTC, by the server's clock: when the line arrived
    PRIMARY KEY (kiosco, linea)
) ENGINE = InnoDB DEFAULT CHARSET = ascii;
ALTER TABLE fallas ADD COLUMN IF NOT EXISTS recibida DATETIME NULL;
-- `hora` is the kiosk's, which may say any year: the report orders and shows failures by `recibida`,
-- which only the server writes. Lines from before it: their own time, if it is not later than now.
UPDATE fallas SET recibida = LEAST(hora, UTC_TIMESTAMP()) WHERE recibida IS NULL;
CREATE OR REPLACE TRIGGER fallas_recibida BEFORE INSERT ON fallas FOR EACH ROW SET NEW.recibida = UTC_TIMESTAMP();

DELIMITER //

-- A site label by the kiosk's and the report's rule: 1 to 40 letters, digits, blanks, '.', '-' or '_',
-- starting with a letter or a digit, compared byte for byte.
CREATE OR REPLACE FUNCTION turnero_es_local(sitio VARBINARY(255)) RETURNS BOOLEAN
    DETERMINISTIC NO SQL
BEGIN
    RETURN sitio IS NOT NULL AND BINARY sitio REGEXP '^[A-Za-z0-9][A-Za-z0-9 ._-]{0,39}$';
END//

-- The views and privileges of the kiosk account `nombre` (one that turnero_alta_kiosco made), made again
-- as this version wants them: turnero_alta_kiosco calls it, and so does this file, for every kiosk
-- account, each time it runs. `nombre` is one that turnero_alta_kiosco checked.
-- The visits' view holds the account to its site: a row with any other label fails its CHECK OPTION. An
-- account without a site yet (made by an earlier version) gets the site of its last visit, or "Zorodu",
-- the one every kiosk wrote until the site became a setting.
CREATE OR REPLACE PROCEDURE turnero_vistas_kiosco(IN nombre VARBINARY(64))
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE sufijo CHAR(32) DEFAULT MD5(nombre);
    DECLARE sitio VARBINARY(40) DEFAULT (SELECT c.local FROM cuentas AS c WHERE c.usuario = nombre);
    IF sitio IS NULL THEN
        SET sitio = (SELECT v.local FROM visitas AS v WHERE v.kiosco = nombre ORDER BY v.linea DESC LIMIT 1);
        IF sitio IS NULL OR NOT turnero_es_local(sitio) THEN
            SET sitio = 'Zorodu';
        END IF;
        UPDATE cuentas SET local = sitio WHERE usuario = nombre;
    END IF;
    -- Only a label by the rule, checked here, ever reaches the statement below.
    IF NOT turnero_es_local(sitio) THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
            'turnero_vistas_kiosco: el local de la cuenta (cuentas.local) no es un local valido';
    END IF;
    SET @turnero_sql = CONCAT('CREATE OR REPLACE SQL SECURITY DEFINER VIEW visitas_', sufijo,
        ' AS SELECT kiosco, linea, posicion, numero, fecha, hora, respuesta, local FROM visitas WHERE kiosco = ''',
        nombre, ''' AND local = ''', sitio, ''' WITH CHECK OPTION');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('CREATE OR REPLACE SQL SECURITY DEFINER VIEW envios_', sufijo,
        ' AS SELECT kiosco, linea, posicion, resumen, archivo FROM envios WHERE kiosco = ''', nombre,
        ''' WITH CHECK OPTION');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('CREATE OR REPLACE SQL SECURITY DEFINER VIEW kioscos_', sufijo,
        ' AS SELECT * FROM kioscos WHERE kiosco = ''', nombre, ''' WITH CHECK OPTION');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('CREATE OR REPLACE SQL SECURITY DEFINER VIEW fallas_', sufijo,
        ' AS SELECT * FROM fallas WHERE kiosco = ''', nombre, ''' WITH CHECK OPTION');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;

    -- An account made by an earlier version could read its visits and failures: no longer.
    BEGIN
        DECLARE CONTINUE HANDLER FOR 1147 BEGIN END; -- there was no such grant
        SET @turnero_sql = CONCAT('REVOKE SELECT ON visitas_', sufijo, ' FROM ''', nombre, '''@''%''');
        PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
        SET @turnero_sql = CONCAT('REVOKE SELECT ON fallas_', sufijo, ' FROM ''', nombre, '''@''%''');
        PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    END;
    SET @turnero_sql = CONCAT('GRANT INSERT ON visitas_', sufijo, ' TO ''', nombre, '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('GRANT SELECT, UPDATE ON envios_', sufijo, ' TO ''', nombre, '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('GRANT SELECT, INSERT, UPDATE ON kioscos_', sufijo, ' TO ''', nombre, '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('GRANT INSERT ON fallas_', sufijo, ' TO ''', nombre, '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('GRANT EXECUTE ON PROCEDURE `', DATABASE(), '`.turnero_resumir TO ''', nombre,
        '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('GRANT EXECUTE ON PROCEDURE `', DATABASE(), '`.turnero_ultima_visita TO ''', nombre,
        '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('GRANT EXECUTE ON PROCEDURE `', DATABASE(), '`.turnero_ultima_falla TO ''', nombre,
        '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = NULL;
END//

-- Makes (or gives a new password to) the account of kiosk `kiosco`, its views and its resume point, and
-- binds it to site `sitio` (TURNERO_LOCAL on the kiosk; NULL: the one it has, or "Zorodu" for a new
-- account). The name follows TURNERO_KIOSCO's rule (letters, digits, blanks, '.', '-', '_'; up to 64;
-- starts with a letter or digit) and does not end with a blank; only such a name, checked here, ever
-- reaches the statements built below, and the password reaches them only as its hash.
CREATE OR REPLACE PROCEDURE turnero_alta_kiosco_local(IN kiosco VARCHAR(64), IN clave VARCHAR(255),
                                                     IN sitio VARCHAR(40))
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE nombre VARBINARY(64);
    IF sitio IS NOT NULL AND NOT turnero_es_local(CAST(sitio AS BINARY)) THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
            'turnero_alta_kiosco: el local debe tener de 1 a 40 letras, digitos, espacios, ".", "-" o "_" y empezar con una letra o un digito';
    END IF;
    IF kiosco IS NULL OR NOT (BINARY kiosco REGEXP '^[A-Za-z0-9]([A-Za-z0-9 ._-]{0,62}[A-Za-z0-9._-])?$') THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
            'turnero_alta_kiosco: el nombre del kiosco debe tener de 1 a 64 letras, digitos, espacios, ".", "-" o "_", empezar con una letra o un digito y no terminar con un espacio';
    END IF;
    IF clave IS NULL OR CHAR_LENGTH(clave) < 8 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'turnero_alta_kiosco: la clave debe tener al menos 8 caracteres';
    END IF;
    SET nombre = CAST(kiosco AS BINARY);
    IF EXISTS (SELECT 1 FROM mysql.user WHERE User = nombre)
       AND NOT EXISTS (SELECT 1 FROM cuentas WHERE usuario = nombre AND tipo = 'kiosco') THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
            'turnero_alta_kiosco: ya existe una cuenta con ese nombre que no es de un kiosco';
    END IF;
    INSERT IGNORE INTO cuentas (usuario, tipo) VALUES (nombre, 'kiosco');
    IF sitio IS NOT NULL THEN
        UPDATE cuentas SET local = CAST(sitio AS BINARY) WHERE usuario = nombre;
    END IF;
    INSERT IGNORE INTO envios (kiosco) VALUES (nombre);

    SET @turnero_sql = CONCAT('CREATE USER IF NOT EXISTS ''', nombre, '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('ALTER USER ''', nombre, '''@''%'' IDENTIFIED BY PASSWORD ''', PASSWORD(clave),
        ''' REQUIRE SSL');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    CALL turnero_vistas_kiosco(nombre);
    SET @turnero_sql = NULL;
END//

-- The same, the account keeping its site (a new one: "Zorodu").
CREATE OR REPLACE PROCEDURE turnero_alta_kiosco(IN kiosco VARCHAR(64), IN clave VARCHAR(255))
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    CALL turnero_alta_kiosco_local(kiosco, clave, NULL);
END//

-- Makes (or gives a new password to) a read-only account for the owner's report: SELECT on every table
-- of this database, present and future, and nothing else.
CREATE OR REPLACE PROCEDURE turnero_alta_dueno(IN usuario VARCHAR(64), IN clave VARCHAR(255))
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE nombre VARBINARY(64);
    IF usuario IS NULL OR NOT (BINARY usuario REGEXP '^[A-Za-z0-9]([A-Za-z0-9._-]{0,62})?$') THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
            'turnero_alta_dueno: el usuario debe tener de 1 a 64 letras, digitos, ".", "-" o "_" y empezar con una letra o un digito';
    END IF;
    IF clave IS NULL OR CHAR_LENGTH(clave) < 8 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'turnero_alta_dueno: la clave debe tener al menos 8 caracteres';
    END IF;
    SET nombre = CAST(usuario AS BINARY);
    IF EXISTS (SELECT 1 FROM mysql.user WHERE User = nombre)
       AND NOT EXISTS (SELECT 1 FROM cuentas WHERE usuario = nombre AND tipo = 'dueno') THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
            'turnero_alta_dueno: ya existe una cuenta con ese nombre que no es del dueno';
    END IF;
    INSERT IGNORE INTO cuentas (usuario, tipo) VALUES (nombre, 'dueno');
    SET @turnero_sql = CONCAT('CREATE USER IF NOT EXISTS ''', nombre, '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('ALTER USER ''', nombre, '''@''%'' IDENTIFIED BY PASSWORD ''', PASSWORD(clave),
        ''' REQUIRE SSL');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('GRANT SELECT ON `', DATABASE(), '`.* TO ''', nombre, '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = NULL;
END//

-- Every account the two procedures make logs in only over TLS (REQUIRE SSL above): between branches the
-- visits and the login cross networks the shop does not own. Accounts they made before this rule are
-- moved over here, each time this file runs. Only after the server has its certificate and every kiosk
-- the authority's (see the README): a kiosk without it is refused from then on. Only a name by the
-- procedures' own rule (no quote in it) reaches the statement; an account dropped by hand is skipped.
BEGIN NOT ATOMIC
    DECLARE fin BOOLEAN DEFAULT FALSE;
    DECLARE nombre VARBINARY(80);
    DECLARE todas CURSOR FOR SELECT c.usuario FROM cuentas AS c
        WHERE BINARY c.usuario REGEXP '^[A-Za-z0-9][A-Za-z0-9 ._-]{0,63}$';
    DECLARE CONTINUE HANDLER FOR NOT FOUND SET fin = TRUE;
    OPEN todas;
    cada: LOOP
        FETCH todas INTO nombre;
        IF fin THEN
            LEAVE cada;
        END IF;
        SET @turnero_sql = CONCAT('ALTER USER IF EXISTS ''', nombre, '''@''%'' REQUIRE SSL');
        PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    END LOOP;
    CLOSE todas;
    SET @turnero_sql = NULL;
END//

DELIMITER ;

-- ==== The visits' summary ==============================================================================
-- `turnero-informe --base` reads this summary, not the rows: a row per kiosk, site and month, whatever
-- the number of visits. Each kiosk has a mark in `resumen_marcas`: its rows at or below the mark are in
-- the summary, exactly once; those above it are not yet. The sender, after each batch of rows it
-- committed, calls turnero_resumir, which folds that kiosk's rows above its mark into the kiosk's own
-- summary rows in one statement and moves the mark, in a short transaction of its own that no caller can
-- keep open: summary and mark move together or not at all, and one kiosk's fold never waits for
-- another's. The report adds to the summary a count of each kiosk's rows above its mark (a short range
-- of the primary key), so rows not folded yet (a sender killed before its fold, the shared account
-- without the right to fold) are counted all the same. The report knows the kiosks from their marks and
-- resume points (`envios`), never by reading the rows.
-- An administrator's changes and deletions by hand are followed by the triggers below. Rows an
-- administrator inserts by hand above a kiosk's mark are counted by the report as they are; rows inserted
-- BELOW a kiosk's mark, or under a name with neither mark nor resume point, are not, until the summary is
-- counted again. That, or any doubt, is mended by one statement, which counts the summary again from
-- every row and moves every mark to its kiosk's last row (it locks the tables while it runs):
--     CALL turnero_rehacer_resumen();
--
-- No kiosk account has any right on the summary or the marks: the procedures and triggers write them
-- with their definer's.
--
-- visitas_resumen: one row per (kiosco, local, anio, mes), values as `visitas` stores them, the invalid
-- ones included (so that the report can tell them apart and leave them out):
--   kiosco              the kiosk whose rows these are: a kiosk's fold writes only its own rows here, so
--                       that no kiosk, whatever it leaves open, holds a lock another kiosk's fold needs
--   local               the site label, byte for byte: even one the report refuses (escape codes, ";")
--   anio, mes           year and month of `fecha` as stored: a zero date gives 0, 0, and '2019-00-10'
--                       gives month 0
--   visitas             every row with that key
--   hora_invalida       rows whose time is not between 0:00:00 and 23:59:59 (a TIME may be negative or
--                       reach 838 hours)
--   respuesta_invalida  rows with a good time whose answer is the ENUM's error value ''
--   d00 .. d31          the other rows (good time and answer) by day of the month as stored: day 0, or
--                       30 in February, when the date is not a real one
--   h00 .. h23          the same rows by hour
--   r1 .. r6            the same rows by answer, in the ENUM's order (Local .. Recomendacion)
-- So in every row: visitas = hora_invalida + respuesta_invalida + sum(dNN), and sum(dNN) = sum(hNN) =
-- sum(rN). A row whose counts fall to zero (its visits deleted) stays, with zeros.
-- A summary from before it was kept per kiosk (a row per site and month, shared by every kiosk) is
-- dropped here and counted again from the rows at the end of this file.
DELIMITER //
BEGIN NOT ATOMIC
    IF EXISTS (SELECT 1 FROM information_schema.TABLES
               WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'visitas_resumen')
       AND NOT EXISTS (SELECT 1 FROM information_schema.COLUMNS
                       WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'visitas_resumen' AND COLUMN_NAME = 'kiosco')
    THEN
        DROP TABLE visitas_resumen;
    END IF;
END//
DELIMITER ;
CREATE TABLE IF NOT EXISTS visitas_resumen (
    kiosco VARBINARY(64) NOT NULL,
    local VARBINARY(40) NOT NULL,
    anio  SMALLINT      NOT NULL,
    mes   TINYINT       NOT NULL,
    visitas INT NOT NULL DEFAULT 0, hora_invalida INT NOT NULL DEFAULT 0,
    respuesta_invalida INT NOT NULL DEFAULT 0, d00 INT NOT NULL DEFAULT 0, d01 INT NOT NULL DEFAULT 0,
    d02 INT NOT NULL DEFAULT 0, d03 INT NOT NULL DEFAULT 0, d04 INT NOT NULL DEFAULT 0,
    d05 INT NOT NULL DEFAULT 0, d06 INT NOT NULL DEFAULT 0, d07 INT NOT NULL DEFAULT 0,
    d08 INT NOT NULL DEFAULT 0, d09 INT NOT NULL DEFAULT 0, d10 INT NOT NULL DEFAULT 0,
    d11 INT NOT NULL DEFAULT 0, d12 INT NOT NULL DEFAULT 0, d13 INT NOT NULL DEFAULT 0,
    d14 INT NOT NULL DEFAULT 0, d15 INT NOT NULL DEFAULT 0, d16 INT NOT NULL DEFAULT 0,
    d17 INT NOT NULL DEFAULT 0, d18 INT NOT NULL DEFAULT 0, d19 INT NOT NULL DEFAULT 0,
    d20 INT NOT NULL DEFAULT 0, d21 INT NOT NULL DEFAULT 0, d22 INT NOT NULL DEFAULT 0,
    d23 INT NOT NULL DEFAULT 0, d24 INT NOT NULL DEFAULT 0, d25 INT NOT NULL DEFAULT 0,
    d26 INT NOT NULL DEFAULT 0, d27 INT NOT NULL DEFAULT 0, d28 INT NOT NULL DEFAULT 0,
    d29 INT NOT NULL DEFAULT 0, d30 INT NOT NULL DEFAULT 0, d31 INT NOT NULL DEFAULT 0,
    h00 INT NOT NULL DEFAULT 0, h01 INT NOT NULL DEFAULT 0, h02 INT NOT NULL DEFAULT 0,
    h03 INT NOT NULL DEFAULT 0, h04 INT NOT NULL DEFAULT 0, h05 INT NOT NULL DEFAULT 0,
    h06 INT NOT NULL DEFAULT 0, h07 INT NOT NULL DEFAULT 0, h08 INT NOT NULL DEFAULT 0,
    h09 INT NOT NULL DEFAULT 0, h10 INT NOT NULL DEFAULT 0, h11 INT NOT NULL DEFAULT 0,
    h12 INT NOT NULL DEFAULT 0, h13 INT NOT NULL DEFAULT 0, h14 INT NOT NULL DEFAULT 0,
    h15 INT NOT NULL DEFAULT 0, h16 INT NOT NULL DEFAULT 0, h17 INT NOT NULL DEFAULT 0,
    h18 INT NOT NULL DEFAULT 0, h19 INT NOT NULL DEFAULT 0, h20 INT NOT NULL DEFAULT 0,
    h21 INT NOT NULL DEFAULT 0, h22 INT NOT NULL DEFAULT 0, h23 INT NOT NULL DEFAULT 0,
    r1 INT NOT NULL DEFAULT 0, r2 INT NOT NULL DEFAULT 0, r3 INT NOT NULL DEFAULT 0,
    r4 INT NOT NULL DEFAULT 0, r5 INT NOT NULL DEFAULT 0, r6 INT NOT NULL DEFAULT 0,
    PRIMARY KEY (kiosco, local, anio, mes)
) ENGINE = InnoDB DEFAULT CHARSET = ascii;

-- Each row of `visitas` as the summary counts it: 1 in `visitas` and in the one column of each group
-- (day, hour, answer) it falls in, or in hora_invalida / respuesta_invalida. The date, time and answer are
-- read as numbers, so that no sql_mode, strict or not, can refuse a value the table already holds. One
-- level over the table, so that the server merges it into each query and keeps its ranges on the key.
CREATE OR REPLACE ALGORITHM = MERGE SQL SECURITY INVOKER VIEW visitas_cuentas AS SELECT
    kiosco, linea, local, (fecha + 0) DIV 10000 AS anio, (fecha + 0) DIV 100 MOD 100 AS mes,
    1 AS visitas,
    NOT (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400) AS hora_invalida,
    TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND NOT respuesta + 0 BETWEEN 1 AND 6 AS respuesta_invalida,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 0 AS d00,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 1 AS d01,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 2 AS d02,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 3 AS d03,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 4 AS d04,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 5 AS d05,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 6 AS d06,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 7 AS d07,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 8 AS d08,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 9 AS d09,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 10 AS d10,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 11 AS d11,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 12 AS d12,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 13 AS d13,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 14 AS d14,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 15 AS d15,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 16 AS d16,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 17 AS d17,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 18 AS d18,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 19 AS d19,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 20 AS d20,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 21 AS d21,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 22 AS d22,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 23 AS d23,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 24 AS d24,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 25 AS d25,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 26 AS d26,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 27 AS d27,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 28 AS d28,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 29 AS d29,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 30 AS d30,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND (fecha + 0) MOD 100 = 31 AS d31,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 0 AS h00,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 1 AS h01,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 2 AS h02,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 3 AS h03,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 4 AS h04,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 5 AS h05,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 6 AS h06,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 7 AS h07,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 8 AS h08,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 9 AS h09,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 10 AS h10,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 11 AS h11,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 12 AS h12,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 13 AS h13,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 14 AS h14,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 15 AS h15,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 16 AS h16,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 17 AS h17,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 18 AS h18,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 19 AS h19,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 20 AS h20,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 21 AS h21,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 22 AS h22,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND TIME_TO_SEC(hora) DIV 3600 = 23 AS h23,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND respuesta + 0 = 1 AS r1,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND respuesta + 0 = 2 AS r2,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND respuesta + 0 = 3 AS r3,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND respuesta + 0 = 4 AS r4,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND respuesta + 0 = 5 AS r5,
    (TIME_TO_SEC(hora) >= 0 AND TIME_TO_SEC(hora) < 86400 AND respuesta + 0 BETWEEN 1 AND 6) AND respuesta + 0 = 6 AS r6
FROM visitas;

-- The summary's rows: those of each kiosk up to its mark, and nothing else. Rows go in by batches, by
-- turnero_resumir, not row by row: a trigger on every insert made sending many times slower.
CREATE TABLE IF NOT EXISTS resumen_marcas (
    kiosco VARBINARY(64)   NOT NULL PRIMARY KEY,
    linea  BIGINT UNSIGNED NOT NULL
) ENGINE = InnoDB DEFAULT CHARSET = ascii;

DROP TRIGGER IF EXISTS visitas_resumen_alta;

-- An administrator's changes and deletions (rare) follow the summary row by row, for the rows it holds:
-- those at or below their kiosk's mark, read with a lock so that a fold running at the same time either
-- comes first or waits. Rows above a mark are not in the summary yet: turnero_resumir finds them as they
-- are then.
DELIMITER //
-- Adds one row to the summary (signo 1) or takes it out (signo -1). Everything comes as numbers, so no
-- sql_mode can refuse a date or time the table already holds: the date as YYYYMMDD, the time in seconds,
-- the answer as the ENUM's index (0 is its error value).
CREATE OR REPLACE PROCEDURE turnero_resumen_fila(IN quien VARBINARY(64), IN sitio VARBINARY(40), IN fecha BIGINT,
                                                 IN segundos BIGINT, IN respuesta INT, IN signo INT)
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE hora_buena BOOLEAN DEFAULT segundos >= 0 AND segundos < 86400;
    DECLARE buena BOOLEAN DEFAULT hora_buena AND respuesta BETWEEN 1 AND 6;
    -- -1 for a row that is not counted by day, hour and answer: it matches no column.
    DECLARE dia INT DEFAULT IF(buena, fecha MOD 100, -1);
    DECLARE hora INT DEFAULT IF(buena, segundos DIV 3600, -1);
    DECLARE cual INT DEFAULT IF(buena, respuesta, -1);
    INSERT INTO visitas_resumen VALUES (
        quien, sitio, fecha DIV 10000, fecha DIV 100 MOD 100, signo, signo * (NOT hora_buena),
        signo * (hora_buena AND NOT buena), signo * (dia = 0), signo * (dia = 1), signo * (dia = 2),
        signo * (dia = 3), signo * (dia = 4), signo * (dia = 5), signo * (dia = 6), signo * (dia = 7),
        signo * (dia = 8), signo * (dia = 9), signo * (dia = 10), signo * (dia = 11), signo * (dia = 12),
        signo * (dia = 13), signo * (dia = 14), signo * (dia = 15), signo * (dia = 16), signo * (dia = 17),
        signo * (dia = 18), signo * (dia = 19), signo * (dia = 20), signo * (dia = 21), signo * (dia = 22),
        signo * (dia = 23), signo * (dia = 24), signo * (dia = 25), signo * (dia = 26), signo * (dia = 27),
        signo * (dia = 28), signo * (dia = 29), signo * (dia = 30), signo * (dia = 31), signo * (hora = 0),
        signo * (hora = 1), signo * (hora = 2), signo * (hora = 3), signo * (hora = 4), signo * (hora = 5),
        signo * (hora = 6), signo * (hora = 7), signo * (hora = 8), signo * (hora = 9), signo * (hora = 10),
        signo * (hora = 11), signo * (hora = 12), signo * (hora = 13), signo * (hora = 14),
        signo * (hora = 15), signo * (hora = 16), signo * (hora = 17), signo * (hora = 18),
        signo * (hora = 19), signo * (hora = 20), signo * (hora = 21), signo * (hora = 22),
        signo * (hora = 23), signo * (cual = 1), signo * (cual = 2), signo * (cual = 3), signo * (cual = 4),
        signo * (cual = 5), signo * (cual = 6))
    ON DUPLICATE KEY UPDATE
        visitas = visitas + VALUES(visitas), hora_invalida = hora_invalida + VALUES(hora_invalida),
        respuesta_invalida = respuesta_invalida + VALUES(respuesta_invalida), d00 = d00 + VALUES(d00),
        d01 = d01 + VALUES(d01), d02 = d02 + VALUES(d02), d03 = d03 + VALUES(d03), d04 = d04 + VALUES(d04),
        d05 = d05 + VALUES(d05), d06 = d06 + VALUES(d06), d07 = d07 + VALUES(d07), d08 = d08 + VALUES(d08),
        d09 = d09 + VALUES(d09), d10 = d10 + VALUES(d10), d11 = d11 + VALUES(d11), d12 = d12 + VALUES(d12),
        d13 = d13 + VALUES(d13), d14 = d14 + VALUES(d14), d15 = d15 + VALUES(d15), d16 = d16 + VALUES(d16),
        d17 = d17 + VALUES(d17), d18 = d18 + VALUES(d18), d19 = d19 + VALUES(d19), d20 = d20 + VALUES(d20),
        d21 = d21 + VALUES(d21), d22 = d22 + VALUES(d22), d23 = d23 + VALUES(d23), d24 = d24 + VALUES(d24),
        d25 = d25 + VALUES(d25), d26 = d26 + VALUES(d26), d27 = d27 + VALUES(d27), d28 = d28 + VALUES(d28),
        d29 = d29 + VALUES(d29), d30 = d30 + VALUES(d30), d31 = d31 + VALUES(d31), h00 = h00 + VALUES(h00),
        h01 = h01 + VALUES(h01), h02 = h02 + VALUES(h02), h03 = h03 + VALUES(h03), h04 = h04 + VALUES(h04),
        h05 = h05 + VALUES(h05), h06 = h06 + VALUES(h06), h07 = h07 + VALUES(h07), h08 = h08 + VALUES(h08),
        h09 = h09 + VALUES(h09), h10 = h10 + VALUES(h10), h11 = h11 + VALUES(h11), h12 = h12 + VALUES(h12),
        h13 = h13 + VALUES(h13), h14 = h14 + VALUES(h14), h15 = h15 + VALUES(h15), h16 = h16 + VALUES(h16),
        h17 = h17 + VALUES(h17), h18 = h18 + VALUES(h18), h19 = h19 + VALUES(h19), h20 = h20 + VALUES(h20),
        h21 = h21 + VALUES(h21), h22 = h22 + VALUES(h22), h23 = h23 + VALUES(h23), r1 = r1 + VALUES(r1),
        r2 = r2 + VALUES(r2), r3 = r3 + VALUES(r3), r4 = r4 + VALUES(r4), r5 = r5 + VALUES(r5),
        r6 = r6 + VALUES(r6);
END//

CREATE OR REPLACE TRIGGER visitas_resumen_baja AFTER DELETE ON visitas FOR EACH ROW
BEGIN
    DECLARE marca BIGINT UNSIGNED DEFAULT 0;
    SELECT IFNULL(MAX(m.linea), 0) INTO marca FROM resumen_marcas AS m WHERE m.kiosco = OLD.kiosco
        LOCK IN SHARE MODE;
    IF OLD.linea <= marca THEN
        CALL turnero_resumen_fila(OLD.kiosco, OLD.local, OLD.fecha + 0, TIME_TO_SEC(OLD.hora), OLD.respuesta + 0, -1);
    END IF;
END//

CREATE OR REPLACE TRIGGER visitas_resumen_cambio AFTER UPDATE ON visitas FOR EACH ROW
BEGIN
    DECLARE marca_antes BIGINT UNSIGNED DEFAULT 0;
    DECLARE marca_ahora BIGINT UNSIGNED DEFAULT 0;
    SELECT IFNULL(MAX(m.linea), 0) INTO marca_antes FROM resumen_marcas AS m WHERE m.kiosco = OLD.kiosco
        LOCK IN SHARE MODE;
    SELECT IFNULL(MAX(m.linea), 0) INTO marca_ahora FROM resumen_marcas AS m WHERE m.kiosco = NEW.kiosco
        LOCK IN SHARE MODE;
    IF OLD.linea <= marca_antes THEN
        CALL turnero_resumen_fila(OLD.kiosco, OLD.local, OLD.fecha + 0, TIME_TO_SEC(OLD.hora), OLD.respuesta + 0, -1);
    END IF;
    IF NEW.linea <= marca_ahora THEN
        CALL turnero_resumen_fila(NEW.kiosco, NEW.local, NEW.fecha + 0, TIME_TO_SEC(NEW.hora), NEW.respuesta + 0, 1);
    END IF;
END//

-- Folds into the summary the rows of kiosk `kiosco` above its mark, and moves the mark to the last of
-- them, in the caller's transaction: turnero_resumir's own, or turnero_rehacer_resumen's. Every read here
-- is a locking one: the mark's row first, so that two senders of one kiosk, or a sender and
-- turnero_rehacer_resumen, take turns; then the rows above it, which are the newest committed ones plus
-- the caller's own (not those of a snapshot). A row is counted only when the mark passes it, and the mark
-- never goes back, so each row is counted once, whoever calls and however often. It writes only the
-- kiosk's own rows of the summary. No account but the administrator's may call it.
CREATE OR REPLACE PROCEDURE turnero_plegar(IN kiosco VARBINARY(64))
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE marca BIGINT UNSIGNED DEFAULT 0;
    DECLARE hasta BIGINT UNSIGNED DEFAULT 0;
    IF kiosco IS NOT NULL THEN
        INSERT IGNORE INTO resumen_marcas (kiosco, linea) VALUES (kiosco, 0);
        SELECT m.linea INTO marca FROM resumen_marcas AS m WHERE m.kiosco = kiosco FOR UPDATE;
        -- INSERT ... SELECT reads (and share-locks) the rows above the mark as they are now, committed or
        -- this transaction's, never a snapshot's; the gap after them is locked too, so the last of them
        -- read next is the last it counted.
        INSERT INTO visitas_resumen
        SELECT kiosco, g.local, g.f DIV 10000, g.f DIV 100 MOD 100,
            SUM(g.n), SUM(IF(g.estado = 0, g.n, 0)), SUM(IF(g.estado = 1, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 0, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 1, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 2, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 3, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 4, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 5, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 6, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 7, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 8, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 9, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 10, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 11, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 12, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 13, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 14, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 15, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 16, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 17, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 18, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 19, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 20, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 21, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 22, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 23, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 24, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 25, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 26, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 27, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 28, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 29, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.f MOD 100 = 30, g.n, 0)), SUM(IF(g.estado = 2 AND g.f MOD 100 = 31, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.h = 0, g.n, 0)), SUM(IF(g.estado = 2 AND g.h = 1, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.h = 2, g.n, 0)), SUM(IF(g.estado = 2 AND g.h = 3, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.h = 4, g.n, 0)), SUM(IF(g.estado = 2 AND g.h = 5, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.h = 6, g.n, 0)), SUM(IF(g.estado = 2 AND g.h = 7, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.h = 8, g.n, 0)), SUM(IF(g.estado = 2 AND g.h = 9, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.h = 10, g.n, 0)), SUM(IF(g.estado = 2 AND g.h = 11, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.h = 12, g.n, 0)), SUM(IF(g.estado = 2 AND g.h = 13, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.h = 14, g.n, 0)), SUM(IF(g.estado = 2 AND g.h = 15, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.h = 16, g.n, 0)), SUM(IF(g.estado = 2 AND g.h = 17, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.h = 18, g.n, 0)), SUM(IF(g.estado = 2 AND g.h = 19, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.h = 20, g.n, 0)), SUM(IF(g.estado = 2 AND g.h = 21, g.n, 0)),
            SUM(IF(g.estado = 2 AND g.h = 22, g.n, 0)), SUM(IF(g.estado = 2 AND g.h = 23, g.n, 0)),
            SUM(IF(g.estado = 2, g.r1, 0)), SUM(IF(g.estado = 2, g.r2, 0)), SUM(IF(g.estado = 2, g.r3, 0)),
            SUM(IF(g.estado = 2, g.r4, 0)), SUM(IF(g.estado = 2, g.r5, 0)), SUM(IF(g.estado = 2, g.r6, 0))
        FROM (
            -- One row per site, date and hour (a few hundred for a batch of thousands of visits), with its
            -- answers counted beside it: the month's columns come from these rows, not from every visit.
            -- estado: 0 the time is not one of the day, 1 the answer is the ENUM's error value, 2 counted.
            SELECT v.local, v.fecha + 0 AS f, v.hora_del_dia AS h,
                IF(TIME_TO_SEC(v.hora) >= 0 AND TIME_TO_SEC(v.hora) < 86400, IF(v.respuesta + 0 > 0, 2, 1), 0)
                    AS estado,
                COUNT(*) AS n, COUNT(v.respuesta = 1 OR NULL) AS r1, COUNT(v.respuesta = 2 OR NULL) AS r2,
                COUNT(v.respuesta = 3 OR NULL) AS r3, COUNT(v.respuesta = 4 OR NULL) AS r4,
                COUNT(v.respuesta = 5 OR NULL) AS r5, COUNT(v.respuesta = 6 OR NULL) AS r6
            FROM visitas AS v
            WHERE v.kiosco = kiosco AND v.linea > marca
            GROUP BY v.local, v.fecha, v.hora_del_dia, estado
        ) AS g
        GROUP BY g.local, g.f DIV 10000, g.f DIV 100 MOD 100
        ON DUPLICATE KEY UPDATE
            visitas = visitas + VALUES(visitas),
            hora_invalida = hora_invalida + VALUES(hora_invalida),
            respuesta_invalida = respuesta_invalida + VALUES(respuesta_invalida),
            d00 = d00 + VALUES(d00), d01 = d01 + VALUES(d01), d02 = d02 + VALUES(d02),
            d03 = d03 + VALUES(d03), d04 = d04 + VALUES(d04), d05 = d05 + VALUES(d05),
            d06 = d06 + VALUES(d06), d07 = d07 + VALUES(d07), d08 = d08 + VALUES(d08),
            d09 = d09 + VALUES(d09), d10 = d10 + VALUES(d10), d11 = d11 + VALUES(d11),
            d12 = d12 + VALUES(d12), d13 = d13 + VALUES(d13), d14 = d14 + VALUES(d14),
            d15 = d15 + VALUES(d15), d16 = d16 + VALUES(d16), d17 = d17 + VALUES(d17),
            d18 = d18 + VALUES(d18), d19 = d19 + VALUES(d19), d20 = d20 + VALUES(d20),
            d21 = d21 + VALUES(d21), d22 = d22 + VALUES(d22), d23 = d23 + VALUES(d23),
            d24 = d24 + VALUES(d24), d25 = d25 + VALUES(d25), d26 = d26 + VALUES(d26),
            d27 = d27 + VALUES(d27), d28 = d28 + VALUES(d28), d29 = d29 + VALUES(d29),
            d30 = d30 + VALUES(d30), d31 = d31 + VALUES(d31), h00 = h00 + VALUES(h00),
            h01 = h01 + VALUES(h01), h02 = h02 + VALUES(h02), h03 = h03 + VALUES(h03),
            h04 = h04 + VALUES(h04), h05 = h05 + VALUES(h05), h06 = h06 + VALUES(h06),
            h07 = h07 + VALUES(h07), h08 = h08 + VALUES(h08), h09 = h09 + VALUES(h09),
            h10 = h10 + VALUES(h10), h11 = h11 + VALUES(h11), h12 = h12 + VALUES(h12),
            h13 = h13 + VALUES(h13), h14 = h14 + VALUES(h14), h15 = h15 + VALUES(h15),
            h16 = h16 + VALUES(h16), h17 = h17 + VALUES(h17), h18 = h18 + VALUES(h18),
            h19 = h19 + VALUES(h19), h20 = h20 + VALUES(h20), h21 = h21 + VALUES(h21),
            h22 = h22 + VALUES(h22), h23 = h23 + VALUES(h23), r1 = r1 + VALUES(r1),
            r2 = r2 + VALUES(r2), r3 = r3 + VALUES(r3), r4 = r4 + VALUES(r4), r5 = r5 + VALUES(r5),
            r6 = r6 + VALUES(r6);
        SELECT IFNULL(MAX(v.linea), 0) INTO hasta FROM visitas AS v WHERE v.kiosco = kiosco AND v.linea > marca
            LOCK IN SHARE MODE;
        IF hasta > marca THEN
            UPDATE resumen_marcas AS m SET m.linea = hasta WHERE m.kiosco = kiosco;
        END IF;
    END IF;
END//

-- Whether the account logged in may name kiosk `kiosco` in the procedures below: a kiosk account only
-- itself (USER(), before its host, as the server authenticated it, so that it cannot act under other
-- names); the administrator's and the shared account's, any kiosk.
CREATE OR REPLACE FUNCTION turnero_puede_nombrar(kiosco VARBINARY(64)) RETURNS BOOLEAN
    READS SQL DATA SQL SECURITY DEFINER
BEGIN
    -- The host after the last '@'; a user name may hold one, a host name never does.
    DECLARE cuenta VARBINARY(80) DEFAULT CAST(LEFT(USER(), CHAR_LENGTH(USER()) - LOCATE('@', REVERSE(USER())))
        AS BINARY);
    RETURN NOT EXISTS (SELECT 1 FROM cuentas AS c WHERE c.usuario = cuenta AND c.tipo = 'kiosco')
        OR kiosco <=> cuenta;
END//

-- What a sender calls after each batch it committed: turnero_plegar in a transaction of its own, begun
-- and ended here, so that no caller can keep the fold's locks (its kiosk's mark and summary rows, and the
-- rows it reads) past this call: START TRANSACTION commits whatever the caller had open, and an XA
-- transaction refuses it before anything is locked. Rows not folded yet (a sender killed between its
-- commit and this call) stay above the mark: the report counts them from the rows, and the next call
-- folds them. A kiosk account names only itself (turnero_puede_nombrar).
CREATE OR REPLACE PROCEDURE turnero_resumir(IN kiosco VARBINARY(64))
    MODIFIES SQL DATA SQL SECURITY DEFINER
    COMMENT 'Pasa al resumen las filas de un kiosco que estan sobre su marca'
BEGIN
    IF NOT turnero_puede_nombrar(kiosco) THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
            'turnero_resumir: una cuenta de kiosco solo puede pasar al resumen las visitas de su propio kiosco';
    END IF;
    BEGIN
        DECLARE EXIT HANDLER FOR SQLEXCEPTION
        BEGIN
            ROLLBACK;
            RESIGNAL;
        END;
        START TRANSACTION;
        CALL turnero_plegar(kiosco);
        COMMIT;
    END;
END//

-- What the sender of kiosk `kiosco` finds at the end of what it sent: its last visit (none when it has
-- not sent any), and the line of its last failure. Each reads in a read-only transaction of its own, at
-- READ COMMITTED, so that the read locks nothing whatever the caller chose: in a SERIALIZABLE transaction
-- every read locks, and a read past the end of an empty range locks the gap where the kiosk before it in
-- the key appends its rows. Whatever the caller had open is committed first (an XA transaction refuses
-- that, before anything is read).
CREATE OR REPLACE PROCEDURE turnero_ultima_visita(IN kiosco VARBINARY(64))
    READS SQL DATA SQL SECURITY DEFINER
BEGIN
    IF NOT turnero_puede_nombrar(kiosco) THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
            'turnero_ultima_visita: una cuenta de kiosco solo puede leer las visitas de su propio kiosco';
    END IF;
    COMMIT;
    SET TRANSACTION ISOLATION LEVEL READ COMMITTED;
    START TRANSACTION READ ONLY;
    SELECT v.linea, v.posicion, v.numero, YEAR(v.fecha), MONTH(v.fecha), DAY(v.fecha), HOUR(v.hora),
        MINUTE(v.hora), v.respuesta + 0, v.local
    FROM visitas AS v WHERE v.kiosco = kiosco ORDER BY v.linea DESC LIMIT 1;
    COMMIT;
END//

CREATE OR REPLACE PROCEDURE turnero_ultima_falla(IN kiosco VARBINARY(64))
    READS SQL DATA SQL SECURITY DEFINER
BEGIN
    IF NOT turnero_puede_nombrar(kiosco) THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
            'turnero_ultima_falla: una cuenta de kiosco solo puede leer las fallas de su propio kiosco';
    END IF;
    COMMIT;
    SET TRANSACTION ISOLATION LEVEL READ COMMITTED;
    START TRANSACTION READ ONLY;
    SELECT IFNULL((SELECT f.linea FROM fallas AS f WHERE f.kiosco = kiosco ORDER BY f.linea DESC LIMIT 1), 0);
    COMMIT;
END//

-- The summary counted again from every row, in one transaction, and every kiosk's mark moved to its last
-- row. It locks the marks first, as turnero_plegar does, then every row it reads until it ends: a sender
-- waits for it (or, losing a deadlock, tries again), so nothing is counted twice or missed.
CREATE OR REPLACE PROCEDURE turnero_rehacer_resumen()
    MODIFIES SQL DATA
    COMMENT 'Cuenta de nuevo visitas_resumen a partir de visitas'
BEGIN
    DECLARE fin BOOLEAN DEFAULT FALSE;
    DECLARE uno VARBINARY(64);
    DECLARE kioscos CURSOR FOR SELECT m.kiosco FROM resumen_marcas AS m;
    DECLARE CONTINUE HANDLER FOR NOT FOUND SET fin = TRUE;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;
    START TRANSACTION;
    UPDATE resumen_marcas SET linea = 0;
    DELETE FROM visitas_resumen;
    INSERT IGNORE INTO resumen_marcas (kiosco, linea) SELECT DISTINCT v.kiosco, 0 FROM visitas AS v;
    -- Each kiosk's rows folded from its mark, now 0, by the same statement a sender uses.
    OPEN kioscos;
    plegar: LOOP
        FETCH kioscos INTO uno;
        IF fin THEN
            LEAVE plegar;
        END IF;
        CALL turnero_plegar(uno);
    END LOOP;
    CLOSE kioscos;
    COMMIT;
END//
DELIMITER ;

-- Rows stored before the summary (or before its marks) are counted now.
CALL turnero_rehacer_resumen();

-- Every kiosk account gets its views and privileges as this version makes them.
DELIMITER //
BEGIN NOT ATOMIC
    DECLARE fin BOOLEAN DEFAULT FALSE;
    DECLARE nombre VARBINARY(80);
    DECLARE kioscos CURSOR FOR SELECT c.usuario FROM cuentas AS c WHERE c.tipo = 'kiosco';
    DECLARE CONTINUE HANDLER FOR NOT FOUND SET fin = TRUE;
    OPEN kioscos;
    cada: LOOP
        FETCH kioscos INTO nombre;
        IF fin THEN
            LEAVE cada;
        END IF;
        CALL turnero_vistas_kiosco(nombre);
    END LOOP;
    CLOSE kioscos;
END//
DELIMITER ;
